-- The relay of team calendars. The server holds only what it needs to pass rows between the PCs
-- of a team: rows sealed on the PCs under a key derived from the team key, under ids it cannot
-- read, and the SHA-256 hash of a relay token derived from the team key per generation of that
-- key. It never sees the team key, a row's text, an invite code or a link token: invitations are
-- kept under a lookup derived from the code or token, sealed under a key derived from it too.
-- Nobody reaches the tables but these procedures, which check the token on every call.

create table if not exists public.team_relays (
  team_id text not null,
  epoch integer not null check (epoch >= 0),
  auth_hash text not null,
  created_at timestamptz not null default now(),
  primary key (team_id, epoch)
);
create unique index if not exists team_relays_auth on public.team_relays (auth_hash);

create table if not exists public.team_relay_rows (
  team_id text not null,
  epoch integer not null,
  row_id text not null,
  data text not null,
  version bigint not null,
  server_updated_at timestamptz not null default clock_timestamp(),
  primary key (team_id, epoch, row_id),
  foreign key (team_id, epoch) references public.team_relays (team_id, epoch) on delete cascade
);
create index if not exists team_relay_rows_pull on public.team_relay_rows (team_id, epoch, server_updated_at);

-- A PC id, once seen in a team, is bound to the hash of the credential it came with.
create table if not exists public.team_relay_members (
  team_id text not null,
  member text not null,
  secret_hash text not null,
  primary key (team_id, member)
);

create table if not exists public.team_invites (
  lookup text primary key,
  team_id text not null,
  data text not null,
  redeemed integer not null default 0,
  expires_at timestamptz not null
);
create index if not exists team_invites_team on public.team_invites (team_id);

-- One live link per team.
create table if not exists public.team_links (
  team_id text primary key,
  lookup text not null unique,
  data text not null,
  redeemed integer not null default 0,
  expires_at timestamptz not null
);

-- Each redeem try, kept ten minutes, for the per-caller limit.
create table if not exists public.team_redeem_tries (
  caller text not null,
  tried_at timestamptz not null default now()
);
create index if not exists team_redeem_tries_caller on public.team_redeem_tries (caller, tried_at);

do $$
declare
  t text;
begin
  foreach t in array array['team_relays', 'team_relay_rows', 'team_relay_members', 'team_invites',
                           'team_links', 'team_redeem_tries'] loop
    execute format('alter table public.%I enable row level security', t);
    execute format('revoke all on public.%I from public, anon, authenticated', t);
  end loop;
end
$$;

-- The generation of the team key a relay token stands for; raises unless it is the team's.
create or replace function public.mirovat_team_epoch(p_team text, p_key text) returns integer
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  found_epoch integer;
begin
  if p_team is null or p_key is null or p_key !~ '^[0-9a-f]{64}$' then
    raise exception 'invalid team' using errcode = '22023';
  end if;
  select epoch into found_epoch from public.team_relays
   where team_id = p_team and auth_hash = public.mirovat_hash(p_key);
  if not found then
    raise exception 'not a member of this team' using errcode = '42501';
  end if;
  return found_epoch;
end
$$;

-- A member credential binds to its PC id the first time; later calls must bring the same one.
create or replace function public.mirovat_team_member(p_team text, p_member text, p_secret text) returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  stored text;
begin
  if p_member is null or p_member !~ '^[0-9a-f]{16}$' or p_secret is null or p_secret !~ '^[0-9a-f]{64}$' then
    raise exception 'invalid member' using errcode = '22023';
  end if;
  insert into public.team_relay_members (team_id, member, secret_hash)
  values (p_team, p_member, public.mirovat_hash(p_secret))
  on conflict (team_id, member) do nothing;
  select secret_hash into stored from public.team_relay_members where team_id = p_team and member = p_member;
  if stored <> public.mirovat_hash(p_secret) then
    raise exception 'not a member of this team' using errcode = '42501';
  end if;
end
$$;

-- The first registration of a team id fixes its token. A new generation of the key (after a
-- member was removed) is accepted only from a caller that proves the current one.
create or replace function public.team_register(p_team text, p_key text, p_epoch integer,
                                                p_previous text default null) returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  newest public.team_relays%rowtype;
begin
  if p_team is null or p_team !~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    raise exception 'invalid team' using errcode = '22023';
  end if;
  if p_key is null or p_key !~ '^[0-9a-f]{64}$' or p_epoch is null or p_epoch < 0 or p_epoch > 1000000 then
    raise exception 'invalid key' using errcode = '22023';
  end if;
  perform pg_advisory_xact_lock(hashtextextended('team_register:' || p_team, 0));
  if exists (select 1 from public.team_relays
              where team_id = p_team and epoch = p_epoch and auth_hash = public.mirovat_hash(p_key)) then
    return;
  end if;
  select * into newest from public.team_relays where team_id = p_team order by epoch desc limit 1;
  if not found then
    if (select count(*) from public.team_relays where created_at > now() - interval '1 minute') >= 600 then
      raise exception 'too many new teams; try again shortly' using errcode = 'PT429';
    end if;
    insert into public.team_relays (team_id, epoch, auth_hash) values (p_team, p_epoch, public.mirovat_hash(p_key));
    return;
  end if;
  if p_epoch > newest.epoch and p_previous is not null and newest.auth_hash = public.mirovat_hash(p_previous) then
    insert into public.team_relays (team_id, epoch, auth_hash) values (p_team, p_epoch, public.mirovat_hash(p_key));
    -- Rows of generations long past are of no use to anyone still in the team.
    delete from public.team_relays where team_id = p_team and epoch < p_epoch - 8;
    return;
  end if;
  raise exception 'this team is registered under another key' using errcode = '42501';
end
$$;

-- Stores sealed rows ({"id", "data", "v"}); a row whose version is not newer than the stored one
-- is left out, so an old copy sent again replaces nothing. Only the newest generation takes rows.
create or replace function public.team_push(p_team text, p_key text, p_rows jsonb, p_member text, p_secret text)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  e integer := public.mirovat_team_epoch(p_team, p_key);
  r jsonb;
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
  insert into public.team_relay_rows as t (team_id, epoch, row_id, data, version, server_updated_at)
  select p_team, e, x ->> 'id', x ->> 'data', (x ->> 'v')::numeric::bigint, clock_timestamp()
    from jsonb_array_elements(p_rows) x
  on conflict (team_id, epoch, row_id) do update
    set data = excluded.data, version = excluded.version, server_updated_at = excluded.server_updated_at
    where t.version < excluded.version;
end
$$;

-- Rows of the caller's generation changed after p_since, oldest first, a page at a time; the
-- cursor is the change time of the last row returned.
create or replace function public.team_pull(p_team text, p_key text, p_since text, p_member text, p_secret text)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  e integer := public.mirovat_team_epoch(p_team, p_key);
  since timestamptz;
  page jsonb;
  last_at timestamptz;
  boundary timestamptz;
  n integer;
begin
  perform public.mirovat_team_member(p_team, p_member, p_secret);
  if p_since is not null then
    begin
      since := p_since::timestamptz;
    exception when others then
      raise exception 'invalid cursor' using errcode = '22023';
    end;
  end if;
  -- A page ends after the 1000th row and every row of that same time, so that the next page can
  -- start strictly after the cursor.
  select max(server_updated_at) into boundary
    from (select server_updated_at from public.team_relay_rows
           where team_id = p_team and epoch = e and (since is null or server_updated_at > since)
           order by server_updated_at limit 1000) b;
  select coalesce(jsonb_agg(jsonb_build_object('id', row_id, 'data', data) order by server_updated_at, row_id), '[]'::jsonb),
         max(server_updated_at), count(*)
    into page, last_at, n
    from public.team_relay_rows
   where team_id = p_team and epoch = e and (since is null or server_updated_at > since)
     and server_updated_at <= boundary;
  return jsonb_build_object(
    'rows', page,
    'cursor', case when last_at is null then null
                   else to_char(last_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"') end,
    'more', n >= 1000
      and exists (select 1 from public.team_relay_rows
                   where team_id = p_team and epoch = e and server_updated_at > boundary));
end
$$;

-- An invitation by code: p_code is the lookup derived from the code, p_data the team sealed under it.
create or replace function public.team_invite(p_team text, p_key text, p_code text, p_data text, p_minutes integer)
returns void
language plpgsql
security definer
set search_path = ''
as $$
begin
  perform public.mirovat_team_epoch(p_team, p_key);
  if p_code is null or p_code !~ '^[0-9a-f]{64}$' or p_data is null or length(p_data) > 100000
     or p_minutes is null or p_minutes < 1 or p_minutes > 15 then
    raise exception 'invalid invitation' using errcode = '22023';
  end if;
  perform pg_advisory_xact_lock(hashtextextended('team_invite:' || p_team, 0));
  delete from public.team_invites where expires_at < now();
  if (select count(*) from public.team_invites where team_id = p_team) >= 5 then
    raise exception 'too many invitations are open' using errcode = 'PT429';
  end if;
  insert into public.team_invites (lookup, team_id, data, expires_at)
  values (p_code, p_team, p_data, now() + make_interval(mins => p_minutes))
  on conflict (lookup) do nothing;
end
$$;

-- Counts one redeem try of the caller (its account, or every anonymous caller together) and
-- raises past the limit: 10 in 10 minutes per account, 60 for the anonymous callers.
create or replace function public.mirovat_team_redeem_try() returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  who text := coalesce(auth.uid()::text, 'anon');
  cap integer := case when auth.uid() is null then 60 else 10 end;
begin
  perform pg_advisory_xact_lock(hashtextextended('team_redeem:' || who, 0));
  delete from public.team_redeem_tries where tried_at < now() - interval '10 minutes';
  if (select count(*) from public.team_redeem_tries where caller = who) >= cap then
    raise exception 'too many tries; try again in a few minutes' using errcode = 'PT429';
  end if;
  insert into public.team_redeem_tries (caller) values (who);
end
$$;

-- The sealed team of a live code, or none. A code serves at most 10 joins.
create or replace function public.team_redeem(p_code text) returns text
language plpgsql
security definer
set search_path = ''
as $$
declare
  found_data text;
begin
  perform public.mirovat_team_redeem_try();
  update public.team_invites set redeemed = redeemed + 1
   where lookup = coalesce(p_code, '') and expires_at > now() and redeemed < 10
  returning data into found_data;
  return found_data;
end
$$;

-- The team's one link (a new one replaces the earlier), for up to 7 days.
create or replace function public.team_link_create(p_team text, p_key text, p_token text, p_data text, p_days integer)
returns void
language plpgsql
security definer
set search_path = ''
as $$
begin
  perform public.mirovat_team_epoch(p_team, p_key);
  if p_token is null or p_token !~ '^[0-9a-f]{64}$' or p_data is null or length(p_data) > 100000
     or p_days is null or p_days < 1 or p_days > 7 then
    raise exception 'invalid link' using errcode = '22023';
  end if;
  insert into public.team_links (team_id, lookup, data, expires_at)
  values (p_team, p_token, p_data, now() + make_interval(days => p_days))
  on conflict (team_id) do update
    set lookup = excluded.lookup, data = excluded.data, redeemed = 0, expires_at = excluded.expires_at;
end
$$;

-- The sealed team of a live link, or none. A link serves at most 200 joins.
create or replace function public.team_link_redeem(p_token text) returns text
language plpgsql
security definer
set search_path = ''
as $$
declare
  found_data text;
begin
  perform public.mirovat_team_redeem_try();
  update public.team_links set redeemed = redeemed + 1
   where lookup = coalesce(p_token, '') and expires_at > now() and redeemed < 200
  returning data into found_data;
  return found_data;
end
$$;

create or replace function public.team_link_revoke(p_team text, p_key text) returns void
language plpgsql
security definer
set search_path = ''
as $$
begin
  perform public.mirovat_team_epoch(p_team, p_key);
  delete from public.team_links where team_id = p_team;
end
$$;

revoke all on function public.mirovat_team_epoch(text, text) from public, anon, authenticated;
revoke all on function public.mirovat_team_member(text, text, text) from public, anon, authenticated;
revoke all on function public.mirovat_team_redeem_try() from public, anon, authenticated;
do $$
declare
  f text;
begin
  foreach f in array array['team_register(text, text, integer, text)',
                           'team_push(text, text, jsonb, text, text)',
                           'team_pull(text, text, text, text, text)',
                           'team_invite(text, text, text, text, integer)',
                           'team_redeem(text)',
                           'team_link_create(text, text, text, text, integer)',
                           'team_link_redeem(text)',
                           'team_link_revoke(text, text)'] loop
    execute format('revoke all on function public.%s from public', f);
    execute format('grant execute on function public.%s to anon, authenticated', f);
  end loop;
end
$$;

-- The PCs of an account and their public keys: the team keys in user_teams are sealed to each,
-- so the account's rows never hold a team key the server could read.
create table if not exists public.user_pcs (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  pc text not null check (pc ~ '^[0-9a-f]{16}$'),
  pub text not null check (length(pub) <= 64),
  updated_at timestamptz not null default now(),
  primary key (user_id, pc)
);
alter table public.user_pcs enable row level security;
drop policy if exists user_pcs_own_select on public.user_pcs;
drop policy if exists user_pcs_own_insert on public.user_pcs;
drop policy if exists user_pcs_own_update on public.user_pcs;
drop policy if exists user_pcs_own_delete on public.user_pcs;
create policy user_pcs_own_select on public.user_pcs for select to authenticated
  using (user_id = (select auth.uid()));
create policy user_pcs_own_insert on public.user_pcs for insert to authenticated
  with check (user_id = (select auth.uid()));
create policy user_pcs_own_update on public.user_pcs for update to authenticated
  using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy user_pcs_own_delete on public.user_pcs for delete to authenticated
  using (user_id = (select auth.uid()));
revoke all on public.user_pcs from public, anon, authenticated;
grant select, insert, update, delete on public.user_pcs to authenticated;
