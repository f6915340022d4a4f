/*
 * Turns sign-in requests into database work and a JSON session or a browser redirect. handle()
 * checks the project key and routes by path and method. Mailed codes, links, PKCE codes and Google
 * ID tokens end in newSession(), which stores a session and its first refresh token, and then in
 * sessionObject(), which signs the access token; refresh() keeps the stored session and calls
 * sessionObject() directly. One-time and refresh tokens are looked up by their SHA-256, and a
 * one-time row is deleted when it is used. The OTP send times and the key cache are shared by
 * worker threads, each under its own mutex.
 */
#include "cloud/devserver/auth_service.h"

#include "cloud/devserver/server_context.h"
#include "cloud/devserver/jwt.h"
#include "common/uuid.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <chrono>
#include <QUrlQuery>

namespace tivomer::clouddev {

namespace {

// The same error goes out under two sets of names, so a client that reads error_code and msg and
// one that reads error and error_description both find it. The number under "code" is the HTTP
// status; the word for the error is in "error_code" and "error".
HttpReply authError(int status, const QString& code, const QString& message)
{
    return HttpReply::json(status, QJsonObject{{"code", status},
                                               {"error_code", code},
                                               {"msg", message},
                                               {"error", code},
                                               {"error_description", message}});
}

// Gives 64 lower-case hex digits. The hash has no salt on purpose of lookup: the same token must
// give the same text each time, since the queries find rows by comparing it with "=".
QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// The argument counts raw random bytes, not characters: the default of 32 gives 256 random bits,
// and the base64 text is longer than that.
QString randomToken(int bytes = 32)
{
    // The array starts with undefined contents, so the generator has to fill it from begin to end
    // before it is read.
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(base64Url(raw));
}

QByteArray headerValue(const HttpRequest& request, const char* name)
{
    return request.header(name);
}

// Keeps a failed query or commit apart from a refused credential: the status is 503, while
// refusals use the 4xx range.
HttpReply databaseDown()
{
    return authError(503, QStringLiteral("unexpected_failure"),
                     QStringLiteral("The auth database is not reachable"));
}

// The successor of a refresh token, kept so that only a holder of the token itself can read it
// back: XOR with a key stream made from the token. The table alone holds only hashes of both.
QByteArray childStream(const QByteArray& token, qsizetype size)
{
    // Each block is an HMAC-SHA256 of a label and the block number, with the token as the key, and
    // gives 32 bytes. For a size of 40 the loop runs for blocks 0 and 1, which makes 64 bytes, and
    // the last line cuts them to 40.
    QByteArray stream;
    for (int block = 0; stream.size() < size; ++block)
        stream += QMessageAuthenticationCode::hash("mirovat refresh successor " + QByteArray::number(block), token,
                                                   QCryptographicHash::Sha256);
    return stream.left(size);
}

QByteArray sealChild(const QByteArray& token, const QByteArray& child)
{
    // The stream is exactly as long as the child, so the sealed form has the child's length and an
    // empty child gives an empty result. A token must seal one child only, as two would share the
    // stream; refresh() keeps to this by sealing in the same step that revokes the token.
    const QByteArray stream = childStream(token, child.size());
    QByteArray out(child.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < child.size(); ++i)
        out[i] = char(child[i] ^ stream[i]);
    return out;
}

// XOR with the same stream undoes itself: 0x41 ^ 0x5a is 0x1b, and 0x1b ^ 0x5a is 0x41 again. A
// wrong token gives other bytes and no error, so refresh() compares the result's hash with the
// stored one.
QByteArray unsealChild(const QByteArray& token, const QByteArray& sealed)
{
    return sealChild(token, sealed);
}

// One shared reply for an unknown address, a wrong code and an expired one, so the answer does not
// tell which it was. The static is built on first use, which C++ does once even when several
// threads arrive together.
const HttpReply& invalidOtp()
{
    static const HttpReply reply =
        authError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
    return reply;
}

} // namespace

AuthService::AuthService(ServerContext& server) : _server(server) {}

// Defined where QNetworkAccessManager is a complete type, which the unique_ptr in _network needs
// to destroy it.
AuthService::~AuthService() = default;

// Returns the seconds still to wait, or 0 when a code may be sent now. With a limit in force, 0
// also records the send, so this is a claim and not a plain question: a second call for the same
// address in the same request would be refused.
int AuthService::otpWait(const QString& email)
{
    const int interval = _server.config().otpIntervalSeconds;
    // An interval of zero or less switches the limit off, and nothing is recorded.
    if (interval <= 0)
        return 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Hashing gives each entry a key of 32 bytes, however long the address is.
    const QByteArray key = QCryptographicHash::hash(email.toUtf8(), QCryptographicHash::Sha256);
    // Held from the lookup to the insert, so that two requests for one address at the same moment
    // cannot both find it free.
    const std::lock_guard lock(_otpMutex);
    // Bounded: entries older than the interval say nothing any more.
    if (_otpSentAt.size() > 4096) {
        // The sweep runs only above 4096 entries, so a usual call costs one lookup. erase returns
        // the next iterator, which is why the loop header does not advance by itself.
        for (auto it = _otpSentAt.begin(); it != _otpSentAt.end();)
            it = now - *it >= qint64(interval) * 1000 ? _otpSentAt.erase(it) : std::next(it);
        // When this many entries are still fresh after the sweep, the call is refused for a second
        // and not recorded, which stops the table from growing further.
        if (_otpSentAt.size() > 65536)
            return 1;
    }
    // Looked up after the sweep, because erasing can invalidate iterators. With an interval of 60
    // and a send 12.5 s ago, 60000 - 12500 = 47500 ms gives 47. In the last second the division
    // gives 0, which would mean "allowed", so qMax lifts it to 1.
    const auto it = _otpSentAt.constFind(key);
    if (it != _otpSentAt.constEnd() && now - *it < qint64(interval) * 1000)
        return qMax(1, int((qint64(interval) * 1000 - (now - *it)) / 1000));
    // Reached only when the send is allowed, so refused attempts do not lengthen the wait. An
    // older entry for the address is overwritten.
    _otpSentAt.insert(key, now);
    return 0;
}

// The path is the endpoint's bare name, such as "verify", without a leading slash. The order of
// the checks matters: first the browser link without a key, then the key, then the calls that need
// no POST, then those with a JSON body.
HttpReply AuthService::handle(const HttpRequest& request, const QString& path)
{
    // The mailed link is opened by a browser, which sends no project key, as on the hosted
    // service; every other auth call carries the key, and the bearer is read by the endpoints
    // that need one.
    const auto method = request.method();
    if (path == QLatin1String("verify") && method == HttpRequest::Method::Get)
        return verifyGet(request);
    // The header wins; the query parameter is read only when the header is absent or empty.
    QByteArray apikey = headerValue(request, "apikey");
    if (apikey.isEmpty())
        apikey = QUrlQuery(request.url()).queryItemValue(QStringLiteral("apikey")).toUtf8();
    HttpReply keyError;
    if (!_server.checkApiKey(apikey, &keyError))
        return keyError;

    // Has to come before the POST check below, which would answer it with 405.
    if (path == QLatin1String("user") && method == HttpRequest::Method::Get)
        return user(request);
    // Answered for any HTTP method. Google is shown as enabled by the same test that idToken()
    // uses, a configured key source, so the two have to change together.
    if (path == QLatin1String("health") || path == QLatin1String("settings"))
        return HttpReply::json(
            200, QJsonObject{{"external", QJsonObject{{"google", !_server.config().googleJwks.isEmpty()},
                                                      {"email", true}}}});
    if (method != HttpRequest::Method::Post)
        return authError(405, QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed"));
    // Routed before the body is parsed: logout takes its scope from the query, and an empty body
    // would fail as JSON.
    if (path == QLatin1String("logout"))
        return logout(request);

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
    // Arrays and bare values are refused too, as the handlers below read named fields. A field
    // that is absent or of another type then reads as an empty string, which each handler has to
    // check for.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return authError(400, QStringLiteral("bad_json"),
                         QStringLiteral("Could not parse request body as JSON"));
    const QJsonObject body = doc.object();
    if (path == QLatin1String("otp"))
        return sendOtp(request, body);
    // Only a POST gets this far; a GET of the same path went to verifyGet() above.
    if (path == QLatin1String("verify"))
        return verifyPost(body);
    if (path == QLatin1String("token")) {
        // The grant type comes from the query string while its parameters come from the body.
        const QUrlQuery query(request.url());
        return token(query.queryItemValue(QStringLiteral("grant_type")), body);
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("no such auth endpoint"));
}

// Compares plain text, upper and lower case apart, without parsing the URL. Both sendOtp() and
// verifyGet() ask it, because the address travels through the mailed link in between.
bool AuthService::redirectAllowed(const QString& url) const
{
    // An empty prefix is skipped, since every string starts with the empty string and one blank
    // entry would allow any address.
    for (const QString& prefix : _server.config().redirectPrefixes) {
        if (!prefix.isEmpty() && url.startsWith(prefix))
            return true;
    }
    // The slash ends the host and port: without it a base address on port 80 would also match one
    // on port 8080.
    return url.startsWith(_server.baseUrl() + QLatin1Char('/'));
}

// Checks the input first, then in one transaction finds or makes the user and replaces the pending
// code, and hands the code out only after the commit, so that a delivered code has its row in the
// database.
HttpReply AuthService::sendOtp(const HttpRequest& request, const QJsonObject& body)
{
    // Trimmed and lower-cased exactly as in verifyPost() and idToken(). The queries compare
    // addresses with "=", so a change to one of the three has to be made in all.
    const QString email = body.value("email").toString().trimmed().toLower();
    // One per worker thread: requests run on several at once.
    thread_local const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (body.contains("phone") && !body.contains("email"))
        return authError(400, QStringLiteral("phone_provider_disabled"),
                         QStringLiteral("Phone sign-in is not enabled"));
    if (email.isEmpty() || email.size() > 254 || !shape.match(email).hasMatch())
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unable to validate email address: invalid format"));
    // A missing or non-boolean create_user counts as true.
    const bool create = body.value("create_user").toBool(true);
    const QString challenge = body.value("code_challenge").toString();
    // Lower-cased because pkce() later compares the stored word with "plain" exactly and treats
    // anything else as SHA-256. A challenge sent without a method is refused below, since the
    // empty word matches neither.
    const QString challengeMethod = body.value("code_challenge_method").toString().toLower();
    if (!challenge.isEmpty() && challengeMethod != QLatin1String("s256") &&
        challengeMethod != QLatin1String("plain"))
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported code challenge method"));
    // Decoded in full, so the prefix check sees the address itself and not its percent-encoded
    // form.
    const QString redirect =
        QUrlQuery(request.url()).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    // An empty redirect is let through: the mailed code and the token hash work without one, while
    // verifyGet() requires it.
    if (!redirect.isEmpty() && !redirectAllowed(redirect))
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("redirect_to is not an allowed address"));

    PgConnection& db = _server.authDb();
    // Begun before the rate limit is asked, so that a database that cannot be reached does not use
    // up the address's turn.
    PgTransaction tx(db);
    if (!tx.begun())
        return databaseDown();
    // Known or not, an address gets the same answer: the rate limit runs per address before
    // the account is looked up, and an unknown one without sign-up is answered as if mailed.
    if (const int wait = otpWait(email); wait > 0)
        return authError(429, QStringLiteral("over_email_send_rate_limit"),
                         QStringLiteral("For security purposes, you can only request this after %1 seconds.")
                             .arg(wait));
    // The row lock makes requests for one existing user run one after another, so the delete and
    // insert of the code below do not interleave and one pending code remains.
    const PgResult found =
        db.exec("select id from auth.users where email = $1 for update", {PgParam{email.toUtf8()}});
    if (!found.ok())
        return databaseDown();
    QString userId;
    if (found.rows() == 1) {
        userId = found.text(0, 0);
    } else {
        // The same empty object as after a real send. Nothing has been written to the database at
        // this point.
        if (!create)
            return HttpReply::json(200, QJsonObject{});
        // Made here and not by the database, because the code hash and the token row below need
        // the id.
        userId = newUuid();
        // A missing "data" gives an empty object, so the jsonb column still gets valid JSON.
        const QJsonObject data = body.value("data").toObject();
        const PgResult made = db.exec(
            "insert into auth.users (id, email, raw_app_meta_data, raw_user_meta_data) values ($1::uuid, $2, "
            "'{\"provider\":\"email\",\"providers\":[\"email\"]}', $3::jsonb)",
            {PgParam{userId.toUtf8()}, PgParam{email.toUtf8()},
             PgParam{QJsonDocument(data).toJson(QJsonDocument::Compact)}});
        if (!made.ok())
            return databaseDown();
    }
    // The result is not read here, nor that of the delete below: in PostgreSQL a failed statement
    // aborts the transaction, so the insert that follows fails as well and is checked.
    db.exec("update auth.users set otp_sent_at = now() where id = $1::uuid", {PgParam{userId.toUtf8()}});
    // Ranges from 0 to 999999 and is padded to six digits, so 42 becomes "000042". The code is
    // text from here on, and its leading zeros count in the hash.
    const QString code =
        QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    const QString link = randomToken();
    // Leaves one email_otp row per user, which verifyPost() relies on when it asks for exactly
    // one. A new request thereby ends the earlier code and link.
    db.exec("delete from auth.one_time_tokens where user_id = $1::uuid and token_type = 'email_otp'",
            {PgParam{userId.toUtf8()}});
    // One row serves both ways in: the link through token_hash, the typed code through code_hash.
    // The code is hashed together with the user id, and verifyPost() must build the same "id:code"
    // text. Without PKCE the challenge is stored as NULL, not as an empty string, because
    // consumeLinkToken() tests for NULL. The expiry is set and later compared by the database
    // clock.
    const PgResult stored = db.exec(
        "insert into auth.one_time_tokens (token_hash, code_hash, user_id, token_type, code_challenge, "
        "code_challenge_method, expires_at) values ($1, $2, $3::uuid, 'email_otp', $4, $5, "
        "now() + make_interval(secs => $6::int))",
        {PgParam{sha256Hex(link.toUtf8())}, PgParam{sha256Hex((userId + QLatin1Char(':') + code).toUtf8())},
         PgParam{userId.toUtf8()},
         PgParam{challenge.isEmpty() ? std::optional<QByteArray>() : challenge.toUtf8()},
         PgParam{challenge.isEmpty() ? std::optional<QByteArray>() : challengeMethod.toUtf8()},
         PgParam{QByteArray::number(_server.config().otpSeconds)}});
    if (!stored.ok() || !tx.commit().ok())
        return databaseDown();

    // The "mail": only to the test channel when one is configured, never to the log.
    if (!_server.config().otpFile.isEmpty()) {
        QUrl verifyUrl(_server.baseUrl() + QStringLiteral("/auth/v1/verify"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("token"), link);
        q.addQueryItem(QStringLiteral("type"), QStringLiteral("magiclink"));
        // QUrlQuery reads percent signs in a value as existing encoding, so the redirect is
        // encoded first: a "%20" inside it becomes "%2520", and the one decoding in verifyGet()
        // gives "%20" back.
        if (!redirect.isEmpty())
            q.addQueryItem(QStringLiteral("redirect_to"),
                           QString::fromUtf8(QUrl::toPercentEncoding(redirect)));
        verifyUrl.setQuery(q);
        // Each send appends one JSON object on a line of its own, so a reader takes the last line
        // for the newest code.
        QFile out(_server.config().otpFile);
        if (out.open(QIODevice::Append | QIODevice::WriteOnly)) {
            // Set after opening, which creates the file if needed, and before the write, so the
            // secrets go into a file that is limited to its owner.
            out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            // The value under token_hash is the plain link token, not a hash: consumeLinkToken()
            // hashes what it is given.
            const QJsonObject line{{"email", email},
                                   {"code", code},
                                   {"token_hash", link},
                                   {"link", verifyUrl.toString(QUrl::FullyEncoded)}};
            out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    return HttpReply::json(200, QJsonObject{});
}

// Takes a mailed link token out of the database and hands back its user and PKCE data. tokenHash
// is the token as mailed and is hashed here. The outputs are written only when the result is true.
bool AuthService::consumeLinkToken(const QString& tokenHash, bool withPkce, QString* userId,
                                   QString* challenge, QString* method)
{
    PgConnection& db = _server.authDb();
    // Finding and deleting in one statement means that of two requests with the same token only
    // one gets the row. With withPkce false, a PKCE row does not match and stays for its link. The
    // expiry is returned instead of being a condition, so an expired row is deleted too.
    const PgResult taken = db.exec(
        "delete from auth.one_time_tokens where token_hash = $1 and token_type in ('email_otp', 'magiclink') "
        "and ($2::bool or code_challenge is null) "
        "returning user_id, expires_at > now(), code_challenge, code_challenge_method",
        {PgParam{sha256Hex(tokenHash.toUtf8())}, PgParam{withPkce ? "true" : "false"}});
    // "t" is how PostgreSQL writes true as text.
    if (!taken.ok() || taken.rows() != 1 || taken.value(0, 1) != "t")
        return false;
    *userId = taken.text(0, 0);
    *challenge = taken.text(0, 2);
    *method = taken.text(0, 3);
    return true;
}

// Accepts either the link token, sent as token_hash, or an address with the typed code. Both lead
// to the same user id, confirm the address and open a session.
HttpReply AuthService::verifyPost(const QJsonObject& body)
{
    // The type is only checked against the list; the three accepted words then behave alike and do
    // not choose which row is read.
    const QString type = body.value("type").toString();
    if (type != QLatin1String("email") && type != QLatin1String("magiclink") &&
        type != QLatin1String("signup"))
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Verify requires a verification type"));
    QString userId;
    if (body.contains("token_hash")) {
        // A sign-in begun with PKCE completes only through its link and the verifier: the token
        // hash alone, from a copy of the mail, must not give a session.
        QString challenge, method;
        const QString tokenHash = body.value("token_hash").toString();
        if (!consumeLinkToken(tokenHash, false, &userId, &challenge, &method)) {
            // This second query only finds the reason for the refusal. The row was not consumed,
            // so the link can still be opened; if the query fails, the general answer below is
            // given.
            const PgResult pkce = _server.authDb().exec(
                "select 1 from auth.one_time_tokens where token_hash = $1 and code_challenge is not null",
                {PgParam{sha256Hex(tokenHash.toUtf8())}});
            if (pkce.ok() && pkce.rows() == 1)
                return authError(403, QStringLiteral("bad_code_verifier"),
                                 QStringLiteral("This sign-in began with PKCE: open its link and exchange "
                                                "the code with the code verifier"));
            return invalidOtp();
        }
    } else {
        const QString email = body.value("email").toString().trimmed().toLower();
        const QString code = body.value("token").toString().trimmed();
        if (email.isEmpty() || code.isEmpty())
            return authError(400, QStringLiteral("validation_failed"),
                             QStringLiteral("Verify requires an email and a token"));
        PgConnection& db = _server.authDb();
        PgTransaction tx(db);
        if (!tx.begun())
            return databaseDown();
        // Locking the token row makes parallel tries wait for each other, so each sees the attempt
        // count left by the one before. "of t" leaves the user's row unlocked.
        const PgResult live =
            db.exec("select t.token_hash, t.code_hash, t.user_id, t.expires_at > now(), t.attempts "
                    "from auth.one_time_tokens t join auth.users u on u.id = t.user_id "
                    "where u.email = $1 and t.token_type = 'email_otp' for update of t",
                    {PgParam{email.toUtf8()}});
        if (!live.ok())
            return databaseDown();
        // No row means an unknown address, no pending code, or one already used up; all get the
        // same answer.
        if (live.rows() != 1)
            return invalidOtp();
        // Rebuilds the text hashed in sendOtp(), with the user id taken from the token row.
        const QByteArray expected = sha256Hex((live.text(0, 2) + QLatin1Char(':') + code).toUtf8());
        // An expired code goes the same way as a wrong one. The column holds the earlier misses:
        // at 3 it is raised to 4, and at 4 this miss is the fifth, so the row goes, and the link
        // stored in it too.
        if (live.value(0, 3) != "t" || !constantTimeEquals(expected, live.value(0, 1))) {
            // Five wrong codes end the code, so six digits cannot be tried through.
            if (live.value(0, 4).toInt() + 1 >= 5)
                db.exec("delete from auth.one_time_tokens where token_hash = $1",
                        {PgParam{live.value(0, 0)}});
            else
                db.exec("update auth.one_time_tokens set attempts = attempts + 1 where token_hash = $1",
                        {PgParam{live.value(0, 0)}});
            // Committed although the answer is a refusal; otherwise the raised count or the delete
            // would be lost.
            tx.commit();
            return invalidOtp();
        }
        // The code is gone before the session is made, and a failed commit gives no session, so
        // one code cannot open two.
        db.exec("delete from auth.one_time_tokens where token_hash = $1", {PgParam{live.value(0, 0)}});
        if (!tx.commit().ok())
            return databaseDown();
        userId = live.text(0, 2);
    }
    // Both ways above show that the caller can read the mailbox. coalesce keeps the first
    // confirmation time on later sign-ins.
    _server.authDb().exec(
        "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1::uuid",
        {PgParam{userId.toUtf8()}});
    QJsonObject session;
    HttpReply error;
    if (!newSession(userId, QStringLiteral("otp"), &session, &error))
        return error;
    return HttpReply::json(200, session);
}

// Serves the mailed link in a browser, so most outcomes are a redirect to the app: an error in the
// fragment, a PKCE code in the query, or the tokens in the fragment.
HttpReply AuthService::verifyGet(const HttpRequest& request)
{
    const QUrlQuery query(request.url());
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    // Checked before the token is taken, so a refused address does not use up the link. Without an
    // allowed address there is also nowhere to redirect to, hence the plain JSON error.
    if (redirect.isEmpty() || !redirectAllowed(redirect))
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("redirect_to is not an allowed address"));
    QString userId, challenge, method;
    if (token.isEmpty() || !consumeLinkToken(token, true, &userId, &challenge, &method)) {
        // A browser lands on the app with the reason, as the hosted service sends it.
        QUrl target(redirect);
        QUrlQuery f;
        f.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        f.addQueryItem(QStringLiteral("error_code"), QStringLiteral("otp_expired"));
        f.addQueryItem(QStringLiteral("error_description"),
                       QStringLiteral("Email link is invalid or has expired"));
        // Browsers keep the fragment to themselves and do not send it to the target's server. The
        // text is already percent-encoded, which is what StrictMode expects.
        target.setFragment(f.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        HttpReply reply;
        reply.status = 303;
        reply.headers.append(
            std::pair<QByteArray, QByteArray>{"Location", target.toString(QUrl::FullyEncoded).toUtf8()});
        return reply;
    }
    _server.authDb().exec(
        "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1::uuid",
        {PgParam{userId.toUtf8()}});
    QUrl target(redirect);
    HttpReply reply;
    // 303 makes the browser fetch the new address with GET.
    reply.status = 303;
    // A stored challenge means that the sign-in began with PKCE.
    if (!challenge.isEmpty()) {
        // PKCE: the link carries only a one-use code; the tokens need the verifier.
        const QString code = randomToken();
        // The challenge moves from the mailed row, deleted above, to a new one. Its own token_type
        // keeps the two steps apart: consumeLinkToken() does not take a pkce_code, and pkce()
        // takes nothing else.
        const PgResult stored = _server.authDb().exec(
            "insert into auth.one_time_tokens (token_hash, user_id, token_type, code_challenge, "
            "code_challenge_method, "
            "expires_at) values ($1, $2::uuid, 'pkce_code', $3, $4, now() + interval '5 minutes')",
            {PgParam{sha256Hex(code.toUtf8())}, PgParam{userId.toUtf8()}, PgParam{challenge.toUtf8()},
             PgParam{method.toUtf8()}});
        if (!stored.ok())
            return databaseDown();
        // Starts from the redirect's own query, so its parameters are kept: "?a=1" becomes
        // "?a=1&code=...".
        QUrlQuery q(target);
        q.addQueryItem(QStringLiteral("code"), code);
        target.setQuery(q);
    } else {
        QJsonObject session;
        HttpReply error;
        if (!newSession(userId, QStringLiteral("magiclink"), &session, &error))
            return error;
        QUrlQuery f;
        f.addQueryItem(QStringLiteral("access_token"), session.value("access_token").toString());
        // The session holds its times as JSON numbers, read as doubles. The cast to a whole number
        // matters, as 1700000000.0 would otherwise be printed as "1.7e+09".
        f.addQueryItem(QStringLiteral("expires_at"),
                       QString::number(qint64(session.value("expires_at").toDouble())));
        f.addQueryItem(QStringLiteral("expires_in"),
                       QString::number(qint64(session.value("expires_in").toDouble())));
        f.addQueryItem(QStringLiteral("refresh_token"), session.value("refresh_token").toString());
        f.addQueryItem(QStringLiteral("token_type"), QStringLiteral("bearer"));
        f.addQueryItem(QStringLiteral("type"), QStringLiteral("magiclink"));
        // Replaces a fragment that the redirect address may have had.
        target.setFragment(f.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    reply.headers.append(
        std::pair<QByteArray, QByteArray>{"Location", target.toString(QUrl::FullyEncoded).toUtf8()});
    return reply;
}

// The three grants take different fields from the body but answer with the same session object.
HttpReply AuthService::token(const QString& grant, const QJsonObject& body)
{
    if (grant == QLatin1String("refresh_token"))
        return refresh(body);
    if (grant == QLatin1String("pkce"))
        return pkce(body);
    if (grant == QLatin1String("id_token"))
        return idToken(body);
    return authError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type"));
}

// A live token is swapped for a new one, a recently swapped one leads to the session's live token,
// and an older one ends the session. The session id stays the same through each swap, and an
// unknown token changes nothing.
HttpReply AuthService::refresh(const QJsonObject& body)
{
    const QString token = body.value("refresh_token").toString();
    if (token.isEmpty())
        return authError(400, QStringLiteral("refresh_token_not_found"),
                         QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    PgConnection& db = _server.authDb();
    PgTransaction tx(db);
    if (!tx.begun())
        return databaseDown();
    // The locks make two refreshes with one token run in turn: the second then finds it revoked
    // and follows the successor, where otherwise each would make its own. coalesce is needed
    // because a live token has no revoked_at. The inner join leaves out tokens whose session is
    // gone. The sealed bytes travel as hex text.
    const PgResult found =
        db.exec("select r.session_id, r.revoked, s.user_id, "
                "coalesce(r.revoked_at > now() - make_interval(secs => $2::int), false), r.child_hash, "
                "encode(r.child_sealed, 'hex') "
                "from auth.refresh_tokens r join auth.sessions s on s.id = r.session_id "
                "where r.token_hash = $1 for update of r, s",
                {PgParam{sha256Hex(token.toUtf8())},
                 PgParam{QByteArray::number(_server.config().refreshReuseSeconds)}});
    if (!found.ok())
        return databaseDown();
    if (found.rows() != 1)
        return authError(400, QStringLiteral("refresh_token_not_found"),
                         QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    const QString sessionId = found.text(0, 0);
    const QString userId = found.text(0, 2);
    QString next;
    if (found.value(0, 1) == "t") {
        // As the hosted service: a token that rotated away within the reuse interval (a lost
        // answer, two tabs) gets the session's live token again, found by following its
        // successors, each unsealed with the one before. Any other reuse means a copy is
        // about: the session ends.
        QByteArray current = token.toUtf8();
        // Through the walk, childHash and sealed belong to the token in current, and each hop
        // moves all three together.
        QByteArray childHash = found.value(0, 4);
        QByteArray sealed = QByteArray::fromHex(found.value(0, 5));
        bool live = false;
        // The interval is measured on the token that was sent, not on its successors. Say A was
        // swapped for B and B for C, and A comes again in time: hop 0 unseals B with A and finds
        // it revoked, hop 1 unseals C with B and finds it live, so C is returned. The limit of 64
        // hops bounds the work.
        for (int hop = 0; found.value(0, 3) == "t" && !live && hop < 64; ++hop) {
            const QByteArray child = unsealChild(current, sealed);
            // The hash shows that the unsealing gave the real successor. An empty child means that
            // none was recorded.
            if (child.isEmpty() || sha256Hex(child) != childHash)
                break;
            // Tied to the session as well, so the walk cannot leave it.
            const PgResult step =
                db.exec("select revoked, child_hash, encode(child_sealed, 'hex') from auth.refresh_tokens "
                        "where token_hash = $1 and session_id = $2::uuid",
                        {PgParam{childHash}, PgParam{sessionId.toUtf8()}});
            if (!step.ok())
                return databaseDown();
            if (step.rows() != 1)
                break;
            // The child has to become current before the next hop, because the next sealed value
            // opens only with it.
            current = child;
            live = step.value(0, 0) != "t";
            childHash = step.value(0, 1);
            sealed = QByteArray::fromHex(step.value(0, 2));
        }
        if (!live) {
            // Without its session row, no token of this session is found by the joined query
            // above, which ends the whole chain. The commit is needed even though the reply is an
            // error.
            db.exec("delete from auth.sessions where id = $1::uuid", {PgParam{sessionId.toUtf8()}});
            if (!tx.commit().ok())
                return databaseDown();
            return authError(400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        // Nothing is swapped in this branch: the caller gets the token that is live already.
        next = QString::fromLatin1(current);
    } else {
        next = randomToken();
        // Marking the old token and storing the new one belong to one transaction; with only the
        // first, the client would have no token left. The old token is the key that seals the new
        // one, so a repeat of the old one can recover it.
        const PgResult revoked = db.exec(
            "update auth.refresh_tokens set revoked = true, revoked_at = now(), child_hash = $2, "
            "child_sealed = decode($3, 'hex') where token_hash = $1",
            {PgParam{sha256Hex(token.toUtf8())}, PgParam{sha256Hex(next.toUtf8())},
             PgParam{sealChild(token.toUtf8(), next.toUtf8()).toHex()}});
        const PgResult stored =
            db.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2::uuid)",
                    {PgParam{sha256Hex(next.toUtf8())}, PgParam{sessionId.toUtf8()}});
        if (!revoked.ok() || !stored.ok())
            return databaseDown();
    }
    // Committed before the answer is built, so that a client is not given a refresh token the
    // database does not hold.
    if (!tx.commit().ok())
        return databaseDown();
    HttpReply error;
    // An empty object is the failure sign, and error is then filled.
    const QJsonObject session = sessionObject(userId, sessionId, next, QStringLiteral("token_refresh"), &error);
    if (session.isEmpty())
        return error;
    return HttpReply::json(200, session);
}

// The second half of a PKCE sign-in: trades the code from verifyGet(), together with the verifier
// behind the stored challenge, for a session.
HttpReply AuthService::pkce(const QJsonObject& body)
{
    const QString code = body.value("auth_code").toString();
    const QString verifier = body.value("code_verifier").toString();
    if (code.isEmpty() || verifier.isEmpty())
        return authError(
            400, QStringLiteral("validation_failed"),
            QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    // The code is deleted before the verifier is checked, so a wrong verifier uses it up as well.
    // An expired code is deleted too and gets the same answer as an unknown one.
    const PgResult taken = _server.authDb().exec(
        "delete from auth.one_time_tokens where token_hash = $1 and token_type = 'pkce_code' "
        "returning user_id, expires_at > now(), code_challenge, code_challenge_method",
        {PgParam{sha256Hex(code.toUtf8())}});
    if (!taken.ok())
        return databaseDown();
    if (taken.rows() != 1 || taken.value(0, 1) != "t")
        return authError(404, QStringLiteral("flow_state_not_found"),
                         QStringLiteral("invalid flow state, no valid flow state found"));
    const QByteArray challenge = taken.value(0, 2);
    // With "plain" the challenge is the verifier itself; otherwise it is the base64url text of the
    // verifier's SHA-256 digest, taken over the raw digest and not its hex form.
    const QByteArray computed =
        taken.value(0, 3) == "plain"
            ? verifier.toUtf8()
            : base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
    if (!constantTimeEquals(computed, challenge))
        return authError(400, QStringLiteral("bad_code_verifier"),
                         QStringLiteral("code challenge does not match previously saved code verifier"));
    QJsonObject session;
    HttpReply error;
    if (!newSession(taken.text(0, 0), QStringLiteral("pkce"), &session, &error))
        return error;
    return HttpReply::json(200, session);
}

// Finds the public key with the given id, in a local file or, when the configured source is an
// http or https address, in a cache filled from there. False covers an unknown id as well as an
// unreadable file or a failed fetch; jwk is written only on success.
bool AuthService::jwkFor(const QString& kid, QJsonObject* jwk)
{
    const QString source = _server.config().googleJwks;
    auto find = [&](const QJsonArray& list) {
        for (const QJsonValue& k : list) {
            if (k.toObject().value("kid").toString() == kid) {
                *jwk = k.toObject();
                return true;
            }
        }
        return false;
    };
    if (!source.startsWith(QLatin1String("http://")) && !source.startsWith(QLatin1String("https://"))) {
        // The file is read on each call and not cached, so a changed file takes effect at once.
        QFile file(source);
        return file.open(QIODevice::ReadOnly) &&
               find(QJsonDocument::fromJson(file.readAll()).object().value("keys").toArray());
    }
    {
        // The lock covers the cache lookup and the time check and is let go before the wait below;
        // held longer, it would stop the other workers for the length of the fetch.
        const std::lock_guard lock(_jwksMutex);
        if (find(_jwksCache))
            return true;
        // An unknown key id fetches the issuer's keys at most every 10 s.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now - _jwksFetchedAt < 10)
            return false;
        // Set before the fetch begins and under the lock, so one worker starts it. Others that
        // miss the cache in the next 10 s get false at once and do not wait for the result.
        _jwksFetchedAt = now;
    }
    // Requests run on worker threads; the fetch runs on the thread with the event loop, and
    // the worker waits for its result (never for longer than the fetch's own time limit).
    if (QThread::currentThread() == _home.thread())
        return false;
    // Shared, because the worker may stop waiting and leave while the fetch still has to set its
    // result.
    auto promise = std::make_shared<std::promise<QJsonArray>>();
    std::future<QJsonArray> keys = promise->get_future();
    // Queued, so the lambda runs in the event loop of _home's thread, the one place where _network
    // is made and used.
    QMetaObject::invokeMethod(&_home, [this, promise] { fetchKeys(promise); }, Qt::QueuedConnection);
    // 8 s leaves room for the 5 s transfer timeout in fetchKeys(), so a stalled fetch normally
    // reports its failure before the worker gives up.
    if (keys.wait_for(std::chrono::seconds(8)) != std::future_status::ready)
        return false;
    const QJsonArray fetched = keys.get();
    const std::lock_guard lock(_jwksMutex);
    // A failed fetch arrives as an empty list and leaves the earlier keys in place.
    if (!fetched.isEmpty())
        _jwksCache = fetched;
    return find(_jwksCache);
}

// The promise is passed by value, so the coroutine keeps its own share while it is suspended.
QCoro::Task<> AuthService::fetchKeys(std::shared_ptr<std::promise<QJsonArray>> promise)
{
    // Made on first use and here, since a QNetworkAccessManager belongs to the thread that creates
    // it.
    if (!_network)
        _network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request{QUrl(_server.config().googleJwks)};
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(_network->get(request));
    co_await reply.get();
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    const bool fine = reply->error() == QNetworkReply::NoError && doc.isObject();
    // Set on failure too, with an empty array, so the waiting worker wakes up either way.
    promise->set_value(fine ? doc.object().value("keys").toArray() : QJsonArray());
}

// Checks the token's signature first and its claims after that, then in one transaction marks the
// token as used and finds, links or makes the user. The session follows after the commit.
HttpReply AuthService::idToken(const QJsonObject& body)
{
    const ServerConfig& config = _server.config();
    const QString provider = body.value("provider").toString();
    if (provider != QLatin1String("google") || config.googleJwks.isEmpty())
        return authError(400, QStringLiteral("provider_disabled"),
                         QStringLiteral("Provider (issuer \"%1\") is not enabled")
                             .arg(provider == QLatin1String("google") ? config.googleIssuer : provider));
    const QByteArray idToken = body.value("id_token").toString().toUtf8();
    JwtParts parts;
    const HttpReply bad =
        authError(400, QStringLiteral("bad_oauth_callback"), QStringLiteral("Bad ID token"));
    // The algorithm is named by the token itself, so anything but RS256 is refused before a key is
    // looked up.
    if (idToken.isEmpty() || !splitJwt(idToken, &parts) ||
        parts.header.value("alg").toString() != QLatin1String("RS256"))
        return bad;
    QJsonObject jwk;
    if (!jwkFor(parts.header.value("kid").toString(), &jwk) ||
        !verifyRs256(parts.signingInput, parts.signature, jwk))
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token signature is invalid"));
    // The claims are read for decisions only from here on, after the signature that covers them
    // has been checked.
    const QJsonObject& c = parts.claims;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QString iss = c.value("iss").toString();
    const QString expectedIss = config.googleIssuer;
    // Google writes its issuer with or without the scheme. The short form is accepted only when
    // the full Google address is the configured one.
    const bool issOk = iss == expectedIss || (expectedIss == QLatin1String("https://accounts.google.com") &&
                                              iss == QLatin1String("accounts.google.com"));
    if (!issOk)
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token has the wrong issuer"));
    // Every audience the token names must be one of ours: a token also meant for another
    // party may have been handed to us by that party.
    QStringList audiences;
    // A JWT may name one audience as a string or several as an array. An array entry that is not a
    // string becomes an empty one, which fails the check below.
    if (c.value("aud").isArray()) {
        for (const QJsonValue& a : c.value("aud").toArray())
            audiences.append(a.isString() ? a.toString() : QString());
    } else if (c.value("aud").isString()) {
        audiences.append(c.value("aud").toString());
    }
    // Starts as false for an empty list, which the loop would otherwise leave as passed. One
    // foreign audience beside ours makes the result false.
    bool audOk = !audiences.isEmpty();
    for (const QString& a : std::as_const(audiences))
        audOk = audOk && !a.isEmpty() && config.googleClientIds.contains(a);
    if (!audOk)
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token is not meant for this project"));
    // Times are numbers of seconds; a token lives a day at most (Google's live an hour).
    constexpr qint64 kSkew = 300;
    constexpr qint64 kMaxLifetime = 24 * 3600;
    for (const char* k : {"exp", "iat", "nbf"}) {
        if (c.contains(QLatin1String(k)) && !c.value(QLatin1String(k)).isDouble())
            return authError(400, QStringLiteral("bad_oauth_callback"),
                             QStringLiteral("ID token time %1 is not a number").arg(QLatin1String(k)));
    }
    // A missing iat would read as 0, and the lifetime below would be counted from 1970.
    if (!c.contains("iat"))
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token has no issue time"));
    const qint64 exp = qint64(c.value("exp").toDouble());
    const qint64 iat = qint64(c.value("iat").toDouble());
    // No clock tolerance here: a token whose exp equals the current second has already expired.
    if (!c.value("exp").isDouble() || exp <= now)
        return authError(400, QStringLiteral("bad_oauth_callback"), QStringLiteral("ID token has expired"));
    // Allows the issuer's clock to run ahead: an iat 300 s in the future passes, 301 s does not.
    if (iat > now + kSkew || (c.contains("nbf") && qint64(c.value("nbf").toDouble()) > now + kSkew))
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token is issued in the future"));
    if (exp - iat > kMaxLifetime)
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token lives longer than a day"));
    // A nonce on either side demands a match on both: one sent without a claim fails, as does a
    // claim without one sent. The claim may hold the nonce itself or the hex of its SHA-256.
    const QString nonce = body.value("nonce").toString();
    if (!nonce.isEmpty() || c.contains("nonce")) {
        const QString hashed = QString::fromLatin1(sha256Hex(nonce.toUtf8()));
        if (nonce.isEmpty() ||
            (c.value("nonce").toString() != hashed && c.value("nonce").toString() != nonce))
            return authError(400, QStringLiteral("bad_oauth_callback"), QStringLiteral("Nonces mismatch"));
    }
    const QString accessToken = body.value("access_token").toString();
    if (c.contains("at_hash") && !accessToken.isEmpty()) {
        // at_hash covers the left half of the digest, 16 of the 32 bytes, in base64url. It is
        // compared only when both the claim and an access token are present.
        const QByteArray digest = QCryptographicHash::hash(accessToken.toUtf8(), QCryptographicHash::Sha256);
        if (base64Url(digest.left(16)) != c.value("at_hash").toString().toUtf8())
            return authError(400, QStringLiteral("bad_oauth_callback"),
                             QStringLiteral("Access token does not match the ID token"));
    }
    const QString sub = c.value("sub").toString();
    const QString email = c.value("email").toString().trimmed().toLower();
    // Accepted as a boolean or as the string "true". The check has to stand before the database
    // part, which joins the sign-in to an existing user by this address.
    const QJsonValue verified = c.value("email_verified");
    if (sub.isEmpty() || email.isEmpty() ||
        !(verified.toBool() || verified.toString() == QLatin1String("true")))
        return authError(400, QStringLiteral("email_not_confirmed"),
                         QStringLiteral("Google did not confirm the e-mail address"));

    // The same object is stored with the identity and merged into the user's metadata.
    QJsonObject meta{
        {"iss", iss}, {"sub", sub}, {"provider_id", sub}, {"email", email}, {"email_verified", true}};
    for (const char* k : {"name", "picture"}) {
        if (c.value(QLatin1String(k)).isString())
            meta.insert(QLatin1String(k), c.value(QLatin1String(k)));
    }
    // The name and the picture are stored a second time as full_name and avatar_url, for readers
    // that look there.
    if (meta.contains("name"))
        meta.insert("full_name", meta.value("name"));
    if (meta.contains("picture"))
        meta.insert("avatar_url", meta.value("picture"));
    const QByteArray metaJson = QJsonDocument(meta).toJson(QJsonDocument::Compact);

    PgConnection& db = _server.authDb();
    PgTransaction tx(db);
    if (!tx.begun())
        return databaseDown();
    // Each ID token signs in once: it is remembered until it expires, then forgotten.
    db.exec("delete from auth.used_id_tokens where expires_at < now()");
    // "returning 1" gives a row only when the insert took place, so no row means that the hash was
    // there before; this needs a unique key on the hash. Forgetting expired entries loses nothing,
    // as the exp check above refuses those tokens already.
    const PgResult fresh = db.exec(
        "insert into auth.used_id_tokens (token_hash, expires_at) values ($1, to_timestamp($2::bigint)) "
        "on conflict do nothing returning 1",
        {PgParam{sha256Hex(idToken)}, PgParam{QByteArray::number(exp)}});
    if (!fresh.ok())
        return databaseDown();
    if (fresh.rows() != 1)
        return authError(400, QStringLiteral("bad_oauth_callback"),
                         QStringLiteral("ID token has been used already"));
    QString userId;
    // Looked up by Google's subject first, so a user whose address at Google has changed still
    // reaches the same account.
    const PgResult byIdentity =
        db.exec("select user_id from auth.identities where provider = 'google' and provider_id = $1",
                {PgParam{sub.toUtf8()}});
    if (!byIdentity.ok())
        return databaseDown();
    if (byIdentity.rows() == 1) {
        userId = byIdentity.text(0, 0);
    } else {
        // Finds a user who first signed in another way, such as by mail. The lock holds the row
        // while the identity is added.
        const PgResult byEmail =
            db.exec("select id from auth.users where email = $1 for update", {PgParam{email.toUtf8()}});
        if (!byEmail.ok())
            return databaseDown();
        if (byEmail.rows() == 1) {
            userId = byEmail.text(0, 0);
            // Adds "google" to the list of providers without doubling it: ["email"] becomes a list
            // of both, and one that has it already keeps a single entry. coalesce stands in for a
            // missing list.
            db.exec("update auth.users set raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}', "
                    "(select to_jsonb(array(select distinct p from "
                    "jsonb_array_elements_text(coalesce(raw_app_meta_data->'providers', '[]') || "
                    "'[\"google\"]') p)))) "
                    "where id = $1::uuid",
                    {PgParam{userId.toUtf8()}});
        } else {
            // A new user starts with a confirmed address, because the email_verified claim was
            // checked above.
            userId = newUuid();
            const PgResult made = db.exec(
                "insert into auth.users (id, email, email_confirmed_at, raw_app_meta_data, "
                "raw_user_meta_data) values "
                "($1::uuid, $2, now(), '{\"provider\":\"google\",\"providers\":[\"google\"]}', $3::jsonb)",
                {PgParam{userId.toUtf8()}, PgParam{email.toUtf8()}, PgParam{metaJson}});
            if (!made.ok())
                return databaseDown();
        }
        // Runs for a found and for a new user alike; from then on the lookup by subject succeeds.
        const PgResult linked =
            db.exec("insert into auth.identities (id, user_id, provider, provider_id, identity_data) values "
                    "($1::uuid, $2::uuid, 'google', $3, $4::jsonb)",
                    {PgParam{newUuid().toUtf8()}, PgParam{userId.toUtf8()}, PgParam{sub.toUtf8()},
                     PgParam{metaJson}});
        if (!linked.ok())
            return databaseDown();
    }
    // The || merges at the top level: keys from Google replace those of the same name, and the
    // user's other keys stay.
    db.exec("update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb where id = $1::uuid",
            {PgParam{userId.toUtf8()}, PgParam{metaJson}});
    if (!tx.commit().ok())
        return databaseDown();
    QJsonObject session;
    HttpReply error;
    // newSession() opens a transaction of its own on this database, so it has to come after the
    // commit.
    if (!newSession(userId, QStringLiteral("oauth"), &session, &error))
        return error;
    return HttpReply::json(200, session);
}

// Drops the detailed error, as user() and logout() each answer with their own.
bool AuthService::sessionCaller(const QByteArray& token, Caller* caller)
{
    HttpReply error;
    return _server.callerFromToken(token, caller, &error);
}

HttpReply AuthService::user(const HttpRequest& request)
{
    const QByteArray authorization = headerValue(request, "authorization");
    // 7 is the length of "Bearer " with its space; a header no longer than that holds no token.
    if (authorization.size() <= 7)
        return authError(401, QStringLiteral("no_authorization"),
                         QStringLiteral("This endpoint requires a Bearer token"));
    Caller caller;
    if (!sessionCaller(authorization.mid(7).trimmed(), &caller))
        return authError(403, QStringLiteral("bad_jwt"),
                         QStringLiteral("invalid JWT: unable to parse or verify signature, token is expired "
                                        "or the session has ended"));
    bool ok = false;
    // The token can be valid while its user can no longer be read, which is answered with 404 and
    // not as a bad token.
    const QJsonObject u = userObject(caller.userId, &ok);
    if (!ok)
        return authError(404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
    return HttpReply::json(200, u);
}

// Logging out deletes session rows, after which refresh() no longer finds their tokens.
HttpReply AuthService::logout(const HttpRequest& request)
{
    const QByteArray authorization = headerValue(request, "authorization");
    Caller caller;
    if (authorization.size() <= 7 || !sessionCaller(authorization.mid(7).trimmed(), &caller))
        return authError(401, QStringLiteral("no_authorization"),
                         QStringLiteral("This endpoint requires a valid Bearer token"));
    // "local" ends the caller's session, "others" ends the rest of the user's, and "global" ends
    // them all. A missing scope counts as global.
    const QString scope = QUrlQuery(request.url()).queryItemValue(QStringLiteral("scope"));
    PgResult done;
    if (scope == QLatin1String("local"))
        done = _server.authDb().exec("delete from auth.sessions where id = $1::uuid",
                                     {PgParam{caller.sessionId.toUtf8()}});
    else if (scope == QLatin1String("others"))
        done = _server.authDb().exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
                                     {PgParam{caller.userId.toUtf8()}, PgParam{caller.sessionId.toUtf8()}});
    else if (scope.isEmpty() || scope == QLatin1String("global"))
        done = _server.authDb().exec("delete from auth.sessions where user_id = $1::uuid",
                                     {PgParam{caller.userId.toUtf8()}});
    else
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported logout scope"));
    // Only a failed query is an error; a delete that matched no row still gives 204.
    if (!done.ok())
        return databaseDown();
    return HttpReply::empty(204);
}

// Fills session and returns true, or fills error and returns false. The method is not stored; it
// goes into the access token's amr claim.
bool AuthService::newSession(const QString& userId, const QString& method, QJsonObject* session,
                             HttpReply* error)
{
    PgConnection& db = _server.authDb();
    const QString sessionId = newUuid();
    // Only its hash is stored, so the plain token exists here and in the reply.
    const QString refreshToken = randomToken();
    PgTransaction tx(db);
    // The chain stops at the first failure, so the commit is reached only when the three writes
    // have succeeded.
    if (!tx.begun() ||
        !db.exec("insert into auth.sessions (id, user_id) values ($1::uuid, $2::uuid)",
                 {PgParam{sessionId.toUtf8()}, PgParam{userId.toUtf8()}})
             .ok() ||
        !db.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2::uuid)",
                 {PgParam{sha256Hex(refreshToken.toUtf8())}, PgParam{sessionId.toUtf8()}})
             .ok() ||
        !db.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid",
                 {PgParam{userId.toUtf8()}})
             .ok() ||
        !tx.commit().ok()) {
        *error = databaseDown();
        return false;
    }
    *session = sessionObject(userId, sessionId, refreshToken, method, error);
    // An empty session means that sessionObject() has already filled error.
    return !session->isEmpty();
}

// Shared by new sign-ins and refreshes. Writes nothing to the database; the caller has stored the
// session and the refresh token before.
QJsonObject AuthService::sessionObject(const QString& userId, const QString& sessionId,
                                       const QString& refreshToken, const QString& method, HttpReply* error)
{
    bool ok = false;
    // Read anew for each token, so a refresh picks up changes to the address and the metadata.
    const QJsonObject u = userObject(userId, &ok);
    if (!ok) {
        *error = authError(404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
        return {};
    }
    // One reading of the clock serves all the times: with now at 1000 and a lifetime of 3600, exp
    // and expires_at are both 4600 and expires_in is 3600.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const int lifetime = _server.config().accessTokenSeconds;
    const QJsonObject claims{
        {"iss", _server.baseUrl() + QStringLiteral("/auth/v1")},
        {"sub", userId},
        {"aud", "authenticated"},
        {"exp", double(now + lifetime)},
        {"iat", double(now)},
        {"email", u.value("email")},
        {"phone", ""},
        {"app_metadata", u.value("app_metadata")},
        {"user_metadata", u.value("user_metadata")},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", QJsonArray{QJsonObject{{"method", method}, {"timestamp", double(now)}}}},
        {"session_id", sessionId},
        {"is_anonymous", false},
    };
    return QJsonObject{
        {"access_token", QString::fromLatin1(signHs256(claims, _server.jwtSecret()))},
        {"token_type", "bearer"},
        {"expires_in", lifetime},
        {"expires_at", double(now + lifetime)},
        {"refresh_token", refreshToken},
        {"user", u},
    };
}

// The database builds the whole object as JSON text in a single column. The inner coalesce is
// needed because json_agg gives NULL, not an empty array, for a user without identities.
QJsonObject AuthService::userObject(const QString& userId, bool* ok)
{
    const PgResult r = _server.authDb().exec(
        "select json_build_object('id', u.id, 'aud', u.aud, 'role', u.role, 'email', coalesce(u.email, ''), "
        "'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at, 'phone', '', "
        "'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data, "
        "'user_metadata', u.raw_user_meta_data, 'identities', coalesce((select json_agg(json_build_object("
        "'id', i.id, 'identity_id', i.id, 'user_id', i.user_id, 'provider', i.provider, 'identity_data', "
        "i.identity_data, "
        "'created_at', i.created_at)) from auth.identities i where i.user_id = u.id), '[]'::json), "
        "'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text "
        "from auth.users u where u.id = $1::uuid",
        {PgParam{userId.toUtf8()}});
    *ok = r.ok() && r.rows() == 1;
    // A failed query and a missing user both give false, so callers answer them alike.
    if (!*ok)
        return {};
    return QJsonDocument::fromJson(r.value(0, 0)).object();
}

} // namespace tivomer::clouddev
