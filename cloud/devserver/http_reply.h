#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <utility>

namespace tivomer::clouddev {

// One HTTP answer, built before it is written so handlers can stay plain functions.
struct HttpReply final
{
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static HttpReply json(int status, const QByteArray& body)
    {
        HttpReply r;
        r.status = status;
        r.headers.append(
            std::pair<QByteArray, QByteArray>{"Content-Type", "application/json; charset=utf-8"});
        r.body = body;
        return r;
    }
    static HttpReply json(int status, const QJsonObject& object)
    {
        return json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    static HttpReply empty(int status)
    {
        HttpReply r;
        r.status = status;
        return r;
    }
};

} // namespace tivomer::clouddev
