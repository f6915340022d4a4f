#pragma once
// Google's OAuth endpoints as a server on loopback, written from what the sign-in relies on:
// the authorization endpoint redirects to the loopback redirect URI with a code (or with
// error=access_denied), the token endpoint exchanges a code only for the verifier whose S256
// challenge came with it, and refresh tokens for access tokens; the revocation endpoint ends a
// grant. Statuses can be scripted for the next token requests.
// Beside them, the Calendar API's calendar list and the Tasks API (lists; tasks paged, patched,
// created and deleted) and Google's CalDAV service (collections per calendar id with their
// objects: PROPFIND for the tag, REPORT for the objects, GET, PUT and DELETE with their
// conditions), each taking only access tokens the token endpoint handed out.

#include "tests/support/http_test_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>

namespace tivomer::testing {

class FakeGoogleServer final
{
public:
    static constexpr auto clientId =
        "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

    FakeGoogleServer();
    ~FakeGoogleServer();
    FakeGoogleServer(const FakeGoogleServer&) = delete;
    FakeGoogleServer& operator=(const FakeGoogleServer&) = delete;

    bool ok() const { return http.ok(); }
    QString base() const { return http.url(); }

    // What the consent page does.
    enum class Consent
    {
        grant,
        deny
    };
    Consent consent = Consent::grant;
    QString email = QStringLiteral("minji@example.com");
    bool sendRefreshToken = true;
    std::optional<int> expiresIn = 3600;
    // The ID tokens handed out: their audience, how long they stay valid (negative: expired
    // already), and a signature that does not match them.
    QString idTokenAudience = QLatin1String(clientId);
    int idTokenSeconds = 3600;
    bool idTokenBadSignature = false;
    // The issuer's keys, as a relying party fetches them.
    QString jwksUrl() const { return http.url(QStringLiteral("/oauth2/v3/certs")); }
    // Statuses for the next token requests, in order, instead of a real answer.
    QList<int> scriptedTokenStatus;
    // A 200 whose body is this text instead of JSON, for the next token request.
    std::optional<QByteArray> scriptedTokenBody;

    // A refresh token the server knows, as after an earlier sign-in.
    QString grant(const QString& refreshToken = QStringLiteral("rt-known"));
    bool knows(const QString& refreshToken) const { return _grants.contains(refreshToken); }

    int tokenRequests = 0;
    QStringList revoked;
    // The form of the last token request, keys in their order.
    QList<QPair<QString, QString>> lastTokenForm;
    QUrlQuery lastAuthorize;

    // The Calendar and Tasks APIs.
    QJsonArray calendarList;
    struct List
    {
        QString id;
        QString title;
        QList<QJsonObject> tasks; // in server order
    };
    QList<List> taskLists;
    List* list(const QString& id);
    // Google's CalDAV service: objects by name (the last path segment) per calendar id. A
    // calendar id neither here nor in the calendar list answers 404.
    struct DavObject
    {
        QString etag;
        QByteArray ics;
    };
    QMap<QString, QMap<QString, DavObject>> caldav;
    void putEvent(const QString& calendarId, const QString& name, const QByteArray& ics);
    // Statuses for the next API requests (any path), in order, instead of a real answer; 0 lets
    // that request through.
    QList<int> scriptedApiStatus;
    // POSTs of new tasks wait for releasePosts() while this is set.
    bool holdPosts = false;
    void releasePosts();
    int heldPosts() const { return int(_heldPosts.size()); }
    // Every access token handed out so far stops working.
    void expireAccessTokens() { _accessTokens.clear(); }
    // API requests as "METHOD path?query", in order.
    QStringList apiLog;
    QList<QJsonObject> apiBodies;

    HttpTestServer http;

private:
    void _api(const HttpTestRequest& request, HttpTestExchange& exchange);
    void _tasksApi(const HttpTestRequest& request, HttpTestExchange& exchange);
    void _caldav(const HttpTestRequest& request, HttpTestExchange& exchange);
    void _post(const QString& listId, const QJsonObject& body, HttpTestExchange& exchange);
    QList<std::pair<QPair<QString, QJsonObject>, HttpTestExchange>> _heldPosts;
    QSet<QString> _accessTokens;

    struct PendingCode
    {
        QString challenge;
        QString redirectUri;
    };
    void _authorize(const HttpTestRequest& request, HttpTestExchange& exchange);
    void _token(const HttpTestRequest& request, HttpTestExchange& exchange);
    void _revoke(const HttpTestRequest& request, HttpTestExchange& exchange);
    QByteArray _idToken() const;

    QHash<QString, PendingCode> _codes;
    void* _key = nullptr; // EVP_PKEY
    QJsonObject _jwks;
    QHash<QString, int> _grants; // refresh token -> access tokens handed out
    int _serial = 0;
};

} // namespace tivomer::testing
