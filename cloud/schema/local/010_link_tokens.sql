-- The local auth service's one-time sign-in tokens, as the hosted auth service's admin API makes
-- them: a random token whose SHA-256 (hex) is kept as a magic link for the user, verified through
-- /auth/v1/verify with type magiclink. Only procedures of the schema's owner call it.
create or replace function auth.mirovat_link_token(p_user uuid, p_seconds integer) returns text
language plpgsql
security definer
set search_path = ''
as $$
declare
  token text;
begin
  -- Two random UUIDs: 244 random bits from the server's strong random source.
  token := replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '');
  insert into auth.one_time_tokens (token_hash, user_id, token_type, expires_at)
  values (encode(sha256(convert_to(token, 'UTF8')), 'hex'), p_user, 'magiclink',
          now() + make_interval(secs => p_seconds));
  return token;
end
$$;

alter function auth.mirovat_link_token(uuid, integer) owner to supabase_auth_admin;
revoke all on function auth.mirovat_link_token(uuid, integer) from public, anon, authenticated;
