-- Team rows are stamped under a per-team lock, above the team's latest stamp, so stamps grow in
-- commit order. Stamped while inserting, a push that committed after a quicker one could carry
-- an earlier stamp than a cursor a pull had already handed out, and its rows were never pulled.
create or replace function public.team_push(p_team text, p_key text, p_rows jsonb, p_member text, p_secret text)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  e integer := public.mirovat_team_epoch(p_team, p_key);
  r jsonb;
  latest timestamptz;
  stamp timestamptz;
begin
  perform public.mirovat_team_member(p_team, p_member, p_secret);
  if exists (select 1 from public.team_relays where team_id = p_team and epoch > e) then
    raise exception 'the team key has changed' using errcode = '42501';
  end if;
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' or jsonb_array_length(p_rows) > 5000 then
    raise exception 'invalid rows' using errcode = '22023';
  end if;
  if (select count(*) from public.team_relay_rows where team_id = p_team and epoch = e)
       + jsonb_array_length(p_rows) > 200000 then
    raise exception 'the team holds too many rows' using errcode = '54000';
  end if;
  for r in select * from jsonb_array_elements(p_rows) loop
    if jsonb_typeof(r) <> 'object' or jsonb_typeof(r -> 'id') <> 'string' or (r ->> 'id') !~ '^[0-9a-f]{64}$'
       or jsonb_typeof(r -> 'data') <> 'string' or length(r ->> 'data') > 200000
       or (r ->> 'data') !~ '^[A-Za-z0-9+/]+={0,2}$' or jsonb_typeof(r -> 'v') <> 'number' then
      raise exception 'invalid row' using errcode = '22023';
    end if;
  end loop;
  if jsonb_array_length(p_rows) = 0 then
    return;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('team_push:' || p_team, 0));
  select max(server_updated_at) into latest from public.team_relay_rows where team_id = p_team and epoch = e;
  stamp := greatest(clock_timestamp(), latest + interval '1 microsecond');
  -- One microsecond apart, so that a pull's pages keep their size.
  insert into public.team_relay_rows as t (team_id, epoch, row_id, data, version, server_updated_at)
  select p_team, e, x ->> 'id', x ->> 'data', (x ->> 'v')::numeric::bigint, stamp + (n - 1) * interval '1 microsecond'
    from jsonb_array_elements(p_rows) with ordinality as a (x, n)
  on conflict (team_id, epoch, row_id) do update
    set data = excluded.data, version = excluded.version, server_updated_at = excluded.server_updated_at
    where t.version < excluded.version;
end
$$;
