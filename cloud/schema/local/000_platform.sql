-- What a hosted Supabase project already has before our migrations run: the API roles, the
-- auth schema with auth.uid() read from the request's JWT claims, and the realtime publication.
-- Applied only to the local cluster of mirovat-cloud-dev; never deploy this file to a project.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  -- The REST side logs in as authenticator and switches to one of the API roles per request.
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    create role supabase_auth_admin login noinherit createrole;
  end if;
end
$$;

grant anon, authenticated, service_role to authenticator;

revoke all on schema public from public;
grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to service_role;
alter default privileges in schema public grant all on functions to service_role;
alter default privileges in schema public grant all on sequences to service_role;
-- Functions are not executable by everyone unless a migration grants them.
alter default privileges revoke execute on functions from public;
alter default privileges in schema public revoke execute on functions from public;

create schema if not exists auth authorization supabase_auth_admin;
grant usage on schema auth to anon, authenticated, service_role;

create or replace function auth.jwt() returns jsonb
language sql stable
as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid
language sql stable
as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

create or replace function auth.role() returns text
language sql stable
as $$
  select nullif(auth.jwt() ->> 'role', '')
$$;

create or replace function auth.email() returns text
language sql stable
as $$
  select nullif(auth.jwt() ->> 'email', '')
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
  to anon, authenticated, service_role;

-- The tables of the local auth service (a subset of the hosted one's columns).
create table if not exists auth.users (
  id uuid primary key,
  aud text not null default 'authenticated',
  role text not null default 'authenticated',
  email text unique,
  email_confirmed_at timestamptz,
  raw_app_meta_data jsonb not null default '{}',
  raw_user_meta_data jsonb not null default '{}',
  last_sign_in_at timestamptz,
  otp_sent_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists auth.identities (
  id uuid primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  provider text not null,
  provider_id text not null,
  identity_data jsonb not null default '{}',
  created_at timestamptz not null default now(),
  unique (provider, provider_id)
);

create table if not exists auth.sessions (
  id uuid primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);

-- Only hashes of refresh tokens are kept. A revoked token found again means reuse, unless it
-- comes back within the reuse interval while its successor (child_hash) is the live token:
-- then the successor is answered again, read from child_sealed, which only the revoked
-- token itself can unseal.
create table if not exists auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked boolean not null default false,
  revoked_at timestamptz,
  child_hash text,
  child_sealed bytea,
  created_at timestamptz not null default now()
);
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;
alter table auth.refresh_tokens add column if not exists child_hash text;
alter table auth.refresh_tokens add column if not exists child_sealed bytea;

-- One-time tokens: e-mail codes, magic-link and phone sign-in tokens, PKCE authorisation codes.
-- token_hash is the SHA-256 (hex) of the token a client presents; code_hash that of the
-- e-mail code together with its user, so neither is usable from a copy of this table.
create table if not exists auth.one_time_tokens (
  token_hash text primary key,
  code_hash text,
  user_id uuid not null references auth.users (id) on delete cascade,
  token_type text not null check (token_type in ('email_otp', 'magiclink', 'pkce_code')),
  code_challenge text,
  code_challenge_method text,
  attempts integer not null default 0,
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);
create index if not exists one_time_tokens_user on auth.one_time_tokens (user_id, token_type);

-- Google ID tokens that signed in, by SHA-256 (hex), kept until they expire: each signs in once.
create table if not exists auth.used_id_tokens (
  token_hash text primary key,
  expires_at timestamptz not null
);
create index if not exists used_id_tokens_expiry on auth.used_id_tokens (expires_at);

alter table auth.users owner to supabase_auth_admin;
alter table auth.used_id_tokens owner to supabase_auth_admin;
alter table auth.identities owner to supabase_auth_admin;
alter table auth.sessions owner to supabase_auth_admin;
alter table auth.refresh_tokens owner to supabase_auth_admin;
alter table auth.one_time_tokens owner to supabase_auth_admin;

do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end
$$;

-- Calls of server functions, recorded by the local server for inspection.
create schema if not exists devserver authorization supabase_auth_admin;
create table if not exists devserver.function_calls (
  id bigserial primary key,
  name text not null,
  caller uuid,
  body jsonb not null,
  at timestamptz not null default now()
);
alter table devserver.function_calls owner to supabase_auth_admin;
