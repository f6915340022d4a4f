-- Row tables of the calendar and the memo program: one owner per row, taken from the caller's
-- access token; each user reaches only their own rows.

create table if not exists public.entries (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  id text not null check (id <> ''),
  day date not null,
  title text not null default '',
  memo text not null default '',
  color integer not null default 0,
  start_minute integer,
  end_minute integer,
  end_day date,
  repeat text not null default '',
  flags integer not null default 0,
  place text not null default '',
  link text not null default '',
  files text not null default '',
  modified_at timestamptz not null,
  deleted boolean not null default false,
  server_updated_at timestamptz not null default now(),
  primary key (user_id, id)
);

create table if not exists public.notes (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  id text not null check (id <> ''),
  text text not null default '',
  color integer not null default -1,
  day date,
  modified_at timestamptz not null,
  deleted boolean not null default false,
  server_updated_at timestamptz not null default now(),
  primary key (user_id, id)
);

create table if not exists public.user_teams (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  team_id text not null check (team_id <> ''),
  name text not null default '',
  color integer not null default 0,
  key text not null,
  owner text not null default '',
  updated_at timestamptz not null default now(),
  primary key (user_id, team_id)
);

-- Pulls page by (server_updated_at, id) within one user's rows.
create index if not exists entries_pull on public.entries (user_id, server_updated_at, id);
create index if not exists notes_pull on public.notes (user_id, server_updated_at, id);

-- Later modified_at wins: an update that does not carry a strictly later modified_at is
-- skipped, so an old offline edit cannot overwrite a newer row.
--
-- server_updated_at: one stamp per transaction and user, taken under a per-user lock and
-- kept above the user's latest stamp. A user's stamps therefore grow in commit order and a
-- pull by cursor cannot pass over rows that commit later with an earlier stamp.
create or replace function public.mirovat_stamp_row() returns trigger
language plpgsql
set search_path = ''
as $$
declare
  tag text;
  held text;
  latest timestamptz;
  stamp timestamptz;
begin
  -- A time of infinity would win against every later edit and freeze the row for good.
  if not isfinite(new.modified_at) then
    raise exception 'modified_at must be a finite time' using errcode = '22008';
  end if;
  if not isfinite(new.day) then
    raise exception 'day must be a finite date' using errcode = '22008';
  end if;
  if tg_table_name = 'entries' then
    if not isfinite(new.end_day) then
      raise exception 'end_day must be a finite date' using errcode = '22008';
    end if;
  end if;
  if tg_op = 'UPDATE' then
    -- A row frozen by a non-finite time before this rule existed takes any finite edit.
    if isfinite(old.modified_at) and new.modified_at <= old.modified_at then
      return null;
    end if;
  elsif new.user_id is null then
    new.user_id := auth.uid();
  end if;

  tag := tg_table_name || ':' || coalesce(new.user_id::text, '');
  held := current_setting('mirovat.stamp', true);
  if held is not null and split_part(held, '|', 1) = tag then
    stamp := split_part(held, '|', 2)::timestamptz;
  else
    perform pg_advisory_xact_lock(hashtextextended(tag, 0));
    execute format('select max(server_updated_at) from public.%I where user_id = $1', tg_table_name)
      into latest using new.user_id;
    stamp := greatest(clock_timestamp(), latest + interval '1 microsecond');
    perform set_config('mirovat.stamp', tag || '|' || stamp::text, true);
  end if;
  new.server_updated_at := stamp;
  return new;
end
$$;

drop trigger if exists entries_stamp on public.entries;
create trigger entries_stamp before insert or update on public.entries
  for each row execute function public.mirovat_stamp_row();
drop trigger if exists notes_stamp on public.notes;
create trigger notes_stamp before insert or update on public.notes
  for each row execute function public.mirovat_stamp_row();

-- The owner of a user_teams row never changes and updated_at is the server's.
create or replace function public.mirovat_own_team_row() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' then
    new.user_id := old.user_id;
  elsif new.user_id is null then
    new.user_id := auth.uid();
  end if;
  new.updated_at := now();
  return new;
end
$$;

drop trigger if exists user_teams_owner on public.user_teams;
create trigger user_teams_owner before insert or update on public.user_teams
  for each row execute function public.mirovat_own_team_row();

alter table public.entries enable row level security;
alter table public.notes enable row level security;
alter table public.user_teams enable row level security;

do $$
declare
  t text;
begin
  foreach t in array array['entries', 'notes', 'user_teams'] loop
    execute format('drop policy if exists %I on public.%I', t || '_own_select', t);
    execute format('drop policy if exists %I on public.%I', t || '_own_insert', t);
    execute format('drop policy if exists %I on public.%I', t || '_own_update', t);
    execute format('drop policy if exists %I on public.%I', t || '_own_delete', t);
    execute format('create policy %I on public.%I for select to authenticated
                      using (user_id = (select auth.uid()))', t || '_own_select', t);
    execute format('create policy %I on public.%I for insert to authenticated
                      with check (user_id = (select auth.uid()))', t || '_own_insert', t);
    execute format('create policy %I on public.%I for update to authenticated
                      using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()))',
                   t || '_own_update', t);
    execute format('create policy %I on public.%I for delete to authenticated
                      using (user_id = (select auth.uid()))', t || '_own_delete', t);
    execute format('revoke all on public.%I from anon, authenticated', t);
    execute format('grant select, insert, update, delete on public.%I to authenticated', t);
  end loop;
end
$$;

revoke all on function public.mirovat_stamp_row() from public, anon, authenticated;
revoke all on function public.mirovat_own_team_row() from public, anon, authenticated;

-- Changes of the row tables are published to the realtime service.
do $$
declare
  t text;
begin
  if exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    foreach t in array array['entries', 'notes'] loop
      if not exists (select 1 from pg_publication_tables
                     where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
        execute format('alter publication supabase_realtime add table public.%I', t);
      end if;
    end loop;
  end if;
end
$$;
