-- Phone sign-in of a PC. The PC registers a random code, which it shows as a QR code, together
-- with the hash of a poll secret that never leaves the PC; the phone, signed in, approves the
-- code; the PC's next poll, which must know the secret, takes a one-time sign-in token once. So
-- whoever sees the QR code can approve it but never sign in with it. Codes and secrets are kept
-- only as SHA-256 hashes. Nobody reaches the tables but these procedures.

create table if not exists public.pc_logins (
  code_hash text primary key,
  secret_hash text not null,
  pc_name text not null default '',
  user_id uuid references auth.users (id) on delete cascade,
  approved_at timestamptz,
  misses integer not null default 0,
  polled_at timestamptz,
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);
create index if not exists pc_logins_expiry on public.pc_logins (expires_at);

-- Each approval by a user, kept ten minutes, for the approvals' rate limit.
create table if not exists public.pc_login_approvals (
  user_id uuid not null references auth.users (id) on delete cascade,
  approved_at timestamptz not null default now()
);
create index if not exists pc_login_approvals_user on public.pc_login_approvals (user_id, approved_at);

alter table public.pc_logins enable row level security;
alter table public.pc_login_approvals enable row level security;
revoke all on public.pc_logins from public, anon, authenticated;
revoke all on public.pc_login_approvals from public, anon, authenticated;

create or replace function public.mirovat_hash(p_text text) returns text
language sql immutable
set search_path = ''
as $$
  select encode(sha256(convert_to(p_text, 'UTF8')), 'hex')
$$;
revoke all on function public.mirovat_hash(text) from public, anon, authenticated;

-- Registers a code for 300 s. The code is 20 letters and digits; the secret at least 32 of the
-- URL-safe characters. At most 1000 codes wait at one time, so a flood cannot fill the table.
create or replace function public.pc_login_start(p_code text, p_pc_name text, p_secret text) returns void
language plpgsql
security definer
set search_path = ''
as $$
begin
  if p_code is null or p_code !~ '^[A-Za-z0-9]{20}$' then
    raise exception 'invalid code' using errcode = '22023';
  end if;
  if p_secret is null or p_secret !~ '^[A-Za-z0-9_-]{32,128}$' then
    raise exception 'invalid secret' using errcode = '22023';
  end if;
  if p_pc_name is null or length(p_pc_name) > 100 or p_pc_name ~ '[[:cntrl:]]' then
    raise exception 'invalid PC name' using errcode = '22023';
  end if;
  perform pg_advisory_xact_lock(hashtextextended('pc_login_start', 0));
  delete from public.pc_logins where expires_at < now();
  if (select count(*) from public.pc_logins) >= 1000 then
    raise exception 'too many sign-ins are waiting; try again shortly' using errcode = 'PT429';
  end if;
  insert into public.pc_logins (code_hash, secret_hash, pc_name, expires_at)
  values (public.mirovat_hash(p_code), public.mirovat_hash(p_secret), p_pc_name, now() + interval '300 seconds');
end
$$;

-- The phone approves a code for its own account: the PC's name, to confirm what was approved, or
-- none for a code unknown or expired. At most 10 tries per user in 10 minutes, misses included.
create or replace function public.pc_login_approve(p_code text) returns text
language plpgsql
security definer
set search_path = ''
as $$
declare
  me uuid := auth.uid();
  name text;
begin
  if me is null then
    raise exception 'sign in on the phone first' using errcode = '42501';
  end if;
  perform pg_advisory_xact_lock(hashtextextended('pc_login_approve:' || me::text, 0));
  delete from public.pc_login_approvals where approved_at < now() - interval '10 minutes';
  if (select count(*) from public.pc_login_approvals where user_id = me) >= 10 then
    raise exception 'too many approvals; try again in a few minutes' using errcode = 'PT429';
  end if;
  insert into public.pc_login_approvals (user_id) values (me);
  update public.pc_logins set user_id = me, approved_at = now()
   where code_hash = public.mirovat_hash(coalesce(p_code, '')) and user_id is null and expires_at > now()
  returning pc_name into name;
  return name;
end
$$;

-- The PC's poll: none until the phone approved; then, once, a one-time sign-in token (60 s). A
-- wrong secret counts as a miss, and the fifth miss ends the code; polls less than a second apart
-- get none without looking further.
create or replace function public.pc_login_poll(p_code text, p_secret text) returns text
language plpgsql
security definer
set search_path = ''
as $$
declare
  login public.pc_logins%rowtype;
begin
  select * into login from public.pc_logins
   where code_hash = public.mirovat_hash(coalesce(p_code, '')) and expires_at > now() for update;
  if not found then
    return null;
  end if;
  if login.secret_hash <> public.mirovat_hash(coalesce(p_secret, '')) then
    if login.misses + 1 >= 5 then
      delete from public.pc_logins where code_hash = login.code_hash;
    else
      update public.pc_logins set misses = misses + 1 where code_hash = login.code_hash;
    end if;
    return null;
  end if;
  if login.polled_at is not null and login.polled_at > now() - interval '1 second' then
    return null;
  end if;
  if login.user_id is null then
    update public.pc_logins set polled_at = now() where code_hash = login.code_hash;
    return null;
  end if;
  delete from public.pc_logins where code_hash = login.code_hash;
  return auth.mirovat_link_token(login.user_id, 60);
end
$$;

revoke all on function public.pc_login_start(text, text, text) from public;
revoke all on function public.pc_login_approve(text) from public;
revoke all on function public.pc_login_poll(text, text) from public;
grant execute on function public.pc_login_start(text, text, text) to anon, authenticated;
grant execute on function public.pc_login_approve(text) to authenticated;
grant execute on function public.pc_login_poll(text, text) to anon, authenticated;
