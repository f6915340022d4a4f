-- One-to-one team chat. Messages are never stored: they travel only as broadcasts on realtime
-- channels. What is kept is which account owns which chat id (an installation's id in the
-- lobbies), so that a member can be listed and called, and so that the realtime service can
-- let into a team's lobby only its members and into a conversation only its two members.
--
-- A member of a team is an account with a row of that team, under the same key, in its own
-- team list (user_teams). Names of channels:
--   lobby:<team>[:<tag>]                 tag = first 16 hex digits of SHA-256 of the key
--   dm:<team>[:<tag>]:<smaller id>:<larger id>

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

create or replace function public.chat_tag(p_key text) returns text
language sql immutable
set search_path = ''
as $$
  select left(encode(sha256(convert_to(p_key, 'UTF8')), 'hex'), 16)
$$;

create or replace function public.chat_lobby_name(p_team text, p_key text) returns text
language sql immutable
set search_path = ''
as $$
  select 'lobby:' || p_team || case when p_key = '' then '' else ':' || public.chat_tag(p_key) end
$$;

create or replace function public.chat_dm_name(p_team text, p_a text, p_b text, p_key text) returns text
language sql immutable
set search_path = ''
as $$
  select 'dm:' || p_team || case when p_key = '' then '' else ':' || public.chat_tag(p_key) end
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
    select 1 from public.user_teams t
    where t.user_id = p_user and p_channel = public.chat_lobby_name(t.team_id, t.key))
  or exists (
    select 1
    from public.user_teams t
    join public.chat_ids mine on mine.user_id = p_user
    join public.user_teams ot on ot.team_id = t.team_id and ot.key = t.key
    join public.chat_ids other on other.user_id = ot.user_id and other.chat_id <> mine.chat_id
    where t.user_id = p_user
      and p_channel like 'dm:%'
      and p_channel = public.chat_dm_name(t.team_id, mine.chat_id, other.chat_id, t.key))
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
create or replace function public.chat_push_allowed(p_user uuid, p_team text, p_key text, p_to text,
                                                    p_from text, p_channel text) returns boolean
language sql stable
security definer
set search_path = ''
as $$
  select public.chat_owns(p_user, p_from)
     and p_channel = public.chat_dm_name(p_team, p_from, p_to, p_key)
     and public.chat_may_join(p_user, p_channel)
$$;

revoke all on function public.chat_may_join(uuid, text) from public, anon, authenticated;
revoke all on function public.chat_claim(uuid, text, text) from public, anon, authenticated;
revoke all on function public.chat_owns(uuid, text) from public, anon, authenticated;
revoke all on function public.chat_push_allowed(uuid, text, text, text, text, text) from public, anon, authenticated;
do $$
begin
  -- The local server's realtime service asks these on behalf of its clients.
  if exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    grant usage on schema public to supabase_auth_admin;
    grant execute on function public.chat_may_join(uuid, text) to supabase_auth_admin;
    grant execute on function public.chat_claim(uuid, text, text) to supabase_auth_admin;
    grant execute on function public.chat_owns(uuid, text) to supabase_auth_admin;
    grant execute on function public.chat_push_allowed(uuid, text, text, text, text, text) to supabase_auth_admin;
  end if;
end
$$;

-- The chat ids of a team's members, for a caller who is a member under that key; the caller's
-- own ids included (the calendar skips its own).
create or replace function public.chat_members(p_team text, p_key text)
returns table (member_id text, name text)
language plpgsql stable
security definer
set search_path = ''
as $$
begin
  if auth.uid() is null then
    raise exception 'sign in first' using errcode = '42501';
  end if;
  if not exists (select 1 from public.user_teams
                 where user_id = auth.uid() and team_id = p_team and key = p_key) then
    raise exception 'not a member of this team' using errcode = '42501';
  end if;
  return query
    select c.chat_id, nullif(c.name, '')
    from public.user_teams t join public.chat_ids c on c.user_id = t.user_id
    where t.team_id = p_team and t.key = p_key
    order by c.name, c.chat_id;
end
$$;
revoke all on function public.chat_members(text, text) from public, anon;
grant execute on function public.chat_members(text, text) to authenticated;
