#pragma once

#include "cloud/devserver/pg_connection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tivomer::clouddev {

// A table (or view) of the exposed schema as the catalog describes it.
struct TableInfo final
{
    // How a column's text form becomes its JSON value without PostgreSQL's to_json.
    enum class Plain
    {
        No,     // to_json
        String, // text and uuid: quoted and escaped
        Number, // integers: as they are
        Boolean // t and f
    };
    QString name;
    QStringList columns;
    QList<Plain> plain; // by column, as columns
    QStringList primaryKey;
    bool contains(const QString& column) const { return columns.contains(column); }
};

// An error answered to the client: HTTP status and the PostgREST error object.
struct RestError final
{
    int status = 400;
    QString code;
    QString message;
    QString details;
    QString hint;
};

// Collects bound parameters; every client value becomes one, never SQL text.
class SqlParams final
{
public:
    QString bind(const QByteArray& value, Oid type = 0);
    QString bindNull(Oid type = 0);
    const QList<PgParam>& list() const { return _params; }

private:
    QList<PgParam> _params;
};

using QueryItems = QList<std::pair<QString, QString>>;

// Splits a raw query string as a form: '+' is a blank, %XX is a byte.
QueryItems parseQueryString(const QByteArray& rawQuery);

QString quoteIdent(const QString& name);

// Turns the filter items (every key that is not a reserved word) into a WHERE condition over
// the alias _t; "" when there are none.
bool buildFilters(const QueryItems& items, const TableInfo& table, SqlParams& params, QString* where,
                  RestError* error);
bool buildOrder(const QString& order, const TableInfo& table, QString* sql, RestError* error);
bool buildSelect(const QString& select, const TableInfo& table, QString* sql, RestError* error);
// A comma list of column names, each possibly in double quotes (the `columns` and
// `on_conflict` parameters).
bool parseColumnList(const QString& text, const TableInfo& table, QStringList* columns, RestError* error);

bool isReservedQueryKey(const QString& key);

} // namespace tivomer::clouddev
