-- Change feed of the local realtime service: every table in the publication supabase_realtime
-- notifies its committed changes on the channel mirovat_realtime. A record too large for one
-- notification travels as its key only; the server reads it back as the row's owner.
-- Applied only to the local cluster, after the migrations; never deploy this file.

create schema if not exists realtime;
revoke all on schema realtime from public;

create or replace function realtime.mirovat_notify_change() returns trigger
language plpgsql
set search_path = ''
as $$
declare
  rec jsonb := case when tg_op = 'DELETE' then null else to_jsonb(new) end;
  old_rec jsonb := case when tg_op = 'INSERT' then null else to_jsonb(old) end;
  keys jsonb := '{}';
  k text;
  msg jsonb;
begin
  foreach k in array tg_argv loop
    keys := keys || jsonb_build_object(k, coalesce(rec, old_rec) -> k);
  end loop;
  msg := jsonb_build_object(
    'schema', tg_table_schema,
    'table', tg_table_name,
    'type', tg_op,
    'commit_timestamp', to_jsonb(now()),
    'user_id', coalesce(rec, old_rec) ->> 'user_id',
    'keys', keys);
  if rec is not null then
    if octet_length(rec::text) + octet_length(msg::text) < 7000 then
      msg := msg || jsonb_build_object('record', rec);
    else
      msg := msg || jsonb_build_object('large', true);
    end if;
  end if;
  perform pg_notify('mirovat_realtime', msg::text);
  return null;
end
$$;

do $$
declare
  t record;
  pk text;
begin
  for t in select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime' loop
    select string_agg(quote_literal(a.attname), ', ' order by array_position(i.indkey::int2[], a.attnum))
      into pk
      from pg_index i
      join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
     where i.indrelid = format('%I.%I', t.schemaname, t.tablename)::regclass and i.indisprimary;
    execute format('drop trigger if exists mirovat_realtime on %I.%I', t.schemaname, t.tablename);
    execute format('create trigger mirovat_realtime after insert or update or delete on %I.%I
                      for each row execute function realtime.mirovat_notify_change(%s)',
                   t.schemaname, t.tablename, coalesce(pk, ''));
  end loop;
end
$$;

-- A session that ends (sign-out, refresh-token reuse, a deleted user) closes the realtime
-- channels joined with its access tokens.
create or replace function realtime.mirovat_notify_session_end() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  perform pg_notify('mirovat_realtime',
                    jsonb_build_object('type', 'SESSION_ENDED', 'session_id', old.id::text)::text);
  return null;
end
$$;

drop trigger if exists mirovat_session_end on auth.sessions;
create trigger mirovat_session_end after delete on auth.sessions
  for each row execute function realtime.mirovat_notify_session_end();
