-- One-to-one team chat. Messages are never stored: they travel only as broadcasts on realtime
-- channels. What is kept is which account owns which chat id (an installation's id in the
-- lobbies), so that a member can be listed and called, and so that the realtime service can
-- let into a team's lobby only its members and into a conversation only its two members.
--
-- A member of a team is an account that proved, through chat_enroll, that it holds the relay
-- token of the team's current key generation (003_teams.sql): the team list an account writes
-- of itself (user_teams) proves nothing, and holds no shared key anyway. A membership under an
-- older generation (the member was removed and the key rotated) no longer counts. So a channel
-- name needs no secret of its own:
--   lobby:<team>
--   dm:<team>:<smaller id>:<larger id>

create table if not exists public.chat_ids (
  chat_id text primary key check (chat_id ~ '^[0-9a-z]{10}$'),
  user_id uuid not null references auth.users (id) on delete cascade,
  name text not null default '' check (length(name) <= 100),
  seen_at timestamptz not null default now()
);
create index if not exists chat_ids_user on public.chat_ids (user_id);

alter table public.chat_ids enable row level security;
revoke all on public.chat_ids from public, anon, authenticated;
grant select on public.chat_ids to authenticated;
drop policy if exists chat_ids_own on public.chat_ids;
create policy chat_ids_own on public.chat_ids for select to authenticated using (user_id = auth.uid());

create table if not exists public.chat_team_members (
  team_id text not null,
  user_id uuid not null references auth.users (id) on delete cascade,
  epoch integer not null,
  enrolled_at timestamptz not null default now(),
  primary key (team_id, user_id),
  foreign key (team_id, epoch) references public.team_relays (team_id, epoch) on delete cascade
);
create index if not exists chat_team_members_user on public.chat_team_members (user_id);
alter table public.chat_team_members enable row level security;
revoke all on public.chat_team_members from public, anon, authenticated;

-- Records the signed-in caller as a chat member of the team, for the relay token of the team's
-- current key generation only.
create or replace function public.chat_enroll(p_team text, p_key text) returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  e integer;
begin
  if auth.uid() is null then
    raise exception 'sign in first' using errcode = '42501';
  end if;
  e := public.mirovat_team_epoch(p_team, p_key);
  if e < (select max(epoch) from public.team_relays where team_id = p_team) then
    raise exception 'not a member of this team' using errcode = '42501';
  end if;
  insert into public.chat_team_members (team_id, user_id, epoch) values (p_team, auth.uid(), e)
  on conflict (team_id, user_id) do update set epoch = excluded.epoch, enrolled_at = now();
end
$$;
revoke all on function public.chat_enroll(text, text) from public, anon;
grant execute on function public.chat_enroll(text, text) to authenticated;

create or replace function public.chat_is_member(p_user uuid, p_team text) returns boolean
language sql stable
security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.chat_team_members m
    where m.user_id = p_user and m.team_id = p_team
      and m.epoch = (select max(r.epoch) from public.team_relays r where r.team_id = p_team))
$$;

create or replace function public.chat_lobby_name(p_team text) returns text
language sql immutable
set search_path = ''
as $$
  select 'lobby:' || p_team
$$;

create or replace function public.chat_dm_name(p_team text, p_a text, p_b text) returns text
language sql immutable
set search_path = ''
as $$
  select 'dm:' || p_team
         || ':' || least(p_a collate "C", p_b collate "C") || ':' || greatest(p_a collate "C", p_b collate "C")
$$;

-- Whether the account may join the channel: a lobby of one of its teams, or a conversation of
-- one of its teams between one of its own chat ids and a chat id of another member.
create or replace function public.chat_may_join(p_user uuid, p_channel text) returns boolean
language sql stable
security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.chat_team_members t
    where t.user_id = p_user and p_channel = public.chat_lobby_name(t.team_id)
      and public.chat_is_member(p_user, t.team_id))
  or exists (
    select 1
    from public.chat_team_members t
    join public.chat_ids mine on mine.user_id = p_user
    join public.chat_team_members ot on ot.team_id = t.team_id
    join public.chat_ids other on other.user_id = ot.user_id and other.chat_id <> mine.chat_id
    where t.user_id = p_user
      and p_channel like 'dm:%'
      and p_channel = public.chat_dm_name(t.team_id, mine.chat_id, other.chat_id)
      and public.chat_is_member(p_user, t.team_id)
      and public.chat_is_member(ot.user_id, t.team_id))
$$;

-- Binds a chat id to the account that announces it first, keeping its name; false when another
-- account owns it. At most 20 ids per account, so nobody can hoard them.
create or replace function public.chat_claim(p_user uuid, p_chat_id text, p_name text) returns boolean
language plpgsql
security definer
set search_path = ''
as $$
declare
  owner uuid;
begin
  if p_chat_id is null or p_chat_id !~ '^[0-9a-z]{10}$' then
    return false;
  end if;
  select user_id into owner from public.chat_ids where chat_id = p_chat_id;
  if owner is null then
    if (select count(*) from public.chat_ids where user_id = p_user) >= 20 then
      delete from public.chat_ids
      where chat_id = (select chat_id from public.chat_ids where user_id = p_user order by seen_at limit 1);
    end if;
    insert into public.chat_ids (chat_id, user_id, name)
    values (p_chat_id, p_user, left(coalesce(p_name, ''), 100))
    on conflict (chat_id) do nothing;
    select user_id into owner from public.chat_ids where chat_id = p_chat_id;
  elsif owner = p_user then
    update public.chat_ids set name = left(coalesce(p_name, ''), 100), seen_at = now()
    where chat_id = p_chat_id;
  end if;
  return owner = p_user;
end
$$;

create or replace function public.chat_owns(p_user uuid, p_chat_id text) returns boolean
language sql stable
security definer
set search_path = ''
as $$
  select exists (select 1 from public.chat_ids where chat_id = p_chat_id and user_id = p_user)
$$;

-- Whether a call of the account to a member is one of its own conversations.
create or replace function public.chat_push_allowed(p_user uuid, p_team text, p_to text, p_from text,
                                                    p_channel text) returns boolean
language sql stable
security definer
set search_path = ''
as $$
  select public.chat_owns(p_user, p_from)
     and p_channel = public.chat_dm_name(p_team, p_from, p_to)
     and public.chat_may_join(p_user, p_channel)
$$;

revoke all on function public.chat_may_join(uuid, text) from public, anon, authenticated;
revoke all on function public.chat_is_member(uuid, text) from public, anon, authenticated;
revoke all on function public.chat_claim(uuid, text, text) from public, anon, authenticated;
revoke all on function public.chat_owns(uuid, text) from public, anon, authenticated;
revoke all on function public.chat_push_allowed(uuid, text, text, text, text) from public, anon, authenticated;
do $$
begin
  -- The local server's realtime service asks these on behalf of its clients.
  if exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    grant usage on schema public to supabase_auth_admin;
    grant execute on function public.chat_may_join(uuid, text) to supabase_auth_admin;
    grant execute on function public.chat_claim(uuid, text, text) to supabase_auth_admin;
    grant execute on function public.chat_owns(uuid, text) to supabase_auth_admin;
    grant execute on function public.chat_push_allowed(uuid, text, text, text, text) to supabase_auth_admin;
  end if;
end
$$;

-- The chat ids of a team's members, for a caller who is a member; the caller's own ids included
-- (the calendar skips its own).
drop function if exists public.chat_members(text, text);
create or replace function public.chat_members(p_team text)
returns table (member_id text, name text)
language plpgsql stable
security definer
set search_path = ''
as $$
begin
  if auth.uid() is null then
    raise exception 'sign in first' using errcode = '42501';
  end if;
  if not public.chat_is_member(auth.uid(), p_team) then
    raise exception 'not a member of this team' using errcode = '42501';
  end if;
  return query
    select c.chat_id, nullif(c.name, '')
    from public.chat_team_members t join public.chat_ids c on c.user_id = t.user_id
    where t.team_id = p_team and public.chat_is_member(t.user_id, p_team)
    order by c.name, c.chat_id;
end
$$;
revoke all on function public.chat_members(text) from public, anon;
grant execute on function public.chat_members(text) to authenticated;
