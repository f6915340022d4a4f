#pragma once
// The user's browser in the sign-in tests.

#include "tests/support/await_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <gtest/gtest.h>

namespace tivomer::testing {

// Loads one address without following redirects; where it was sent next.
inline QUrl load(const QUrl& url)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nam.get(request);
    EXPECT_TRUE(spinUntil([reply] { return reply->isFinished(); }));
    const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
    delete reply;
    return location;
}

} // namespace tivomer::testing
