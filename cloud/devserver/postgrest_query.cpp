#include "cloud/devserver/postgrest_query.h"

#include <QByteArray>
#include <QSet>

namespace tivomer::clouddev {

QString SqlParams::bind(const QByteArray& value, Oid type)
{
    _params.append(PgParam{value, type});
    return QStringLiteral("$%1").arg(_params.size());
}

QString SqlParams::bindNull(Oid type)
{
    _params.append(PgParam{std::nullopt, type});
    return QStringLiteral("$%1").arg(_params.size());
}

QueryItems parseQueryString(const QByteArray& rawQuery)
{
    QueryItems items;
    for (const QByteArray& part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

QString quoteIdent(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool isReservedQueryKey(const QString& key)
{
    static const QSet<QString> reserved{"select", "order", "limit", "offset", "on_conflict", "columns"};
    return reserved.contains(key);
}

static RestError parseError(const QString& message, const QString& details = {})
{
    return RestError{400, QStringLiteral("PGRST100"), message, details, {}};
}

static RestError unknownColumn(const TableInfo& table, const QString& column)
{
    return RestError{400,
                     QStringLiteral("42703"),
                     QStringLiteral("column %1.%2 does not exist").arg(table.name, column),
                     {},
                     {}};
}

// Splits at commas outside parentheses and double quotes.
static bool splitTopLevel(const QString& text, QStringList* parts)
{
    int depth = 0;
    bool quoted = false;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            current += c;
            if (c == QLatin1Char('\\') && i + 1 < text.size())
                current += text[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = true;
        else if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')')) {
            if (--depth < 0)
                return false;
        } else if (c == QLatin1Char(',') && depth == 0) {
            parts->append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (quoted || depth != 0)
        return false;
    parts->append(current);
    return true;
}

static QString unquote(const QString& value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
        QString out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == QLatin1Char('\\') && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

static QString arrayLiteral(const QStringList& values)
{
    QStringList quoted;
    for (QString v : values) {
        v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        v.replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted.append(QLatin1Char('"') + v + QLatin1Char('"'));
    }
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

// "[not.]op.operand" on one column.
static bool buildCondition(const QString& column, QString expr, bool inLogicTree, const TableInfo& table,
                           SqlParams& params, QString* sql, RestError* error)
{
    if (!table.contains(column)) {
        *error = unknownColumn(table, column);
        return false;
    }
    bool negate = false;
    if (expr.startsWith(QLatin1String("not."))) {
        negate = true;
        expr = expr.mid(4);
    }
    const qsizetype dot = expr.indexOf(QLatin1Char('.'));
    if (dot <= 0) {
        *error = parseError(QStringLiteral("\"failed to parse filter (%1)\"").arg(expr),
                            QStringLiteral("unexpected end of input, expecting operator"));
        return false;
    }
    const QString op = expr.left(dot);
    QString operand = expr.mid(dot + 1);
    const QString col = QStringLiteral("_t.") + quoteIdent(column);
    static const QHash<QString, QString> comparisons{{"eq", "="},   {"neq", "<>"}, {"gt", ">"},
                                                     {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};
    QString cond;
    if (comparisons.contains(op)) {
        if (inLogicTree)
            operand = unquote(operand);
        cond =
            col + QLatin1Char(' ') + comparisons.value(op) + QLatin1Char(' ') + params.bind(operand.toUtf8());
    } else if (op == QLatin1String("like") || op == QLatin1String("ilike")) {
        if (inLogicTree)
            operand = unquote(operand);
        operand.replace(QLatin1Char('*'), QLatin1Char('%'));
        cond = col + QStringLiteral("::text ") + op + QLatin1Char(' ') + params.bind(operand.toUtf8(), 25);
    } else if (op == QLatin1String("in")) {
        if (!operand.startsWith(QLatin1Char('(')) || !operand.endsWith(QLatin1Char(')'))) {
            *error = parseError(QStringLiteral("\"failed to parse filter (in.%1)\"").arg(operand),
                                QStringLiteral("expecting \"(\" and \")\" around the list"));
            return false;
        }
        QStringList parts;
        const QString inner = operand.mid(1, operand.size() - 2);
        if (!inner.isEmpty() && !splitTopLevel(inner, &parts)) {
            *error = parseError(QStringLiteral("\"failed to parse filter (in.%1)\"").arg(operand));
            return false;
        }
        for (QString& p : parts)
            p = unquote(p.trimmed());
        cond = col + QStringLiteral(" = any(") + params.bind(arrayLiteral(parts).toUtf8()) + QLatin1Char(')');
    } else if (op == QLatin1String("is")) {
        static const QHash<QString, QString> values{{"null", "null"},
                                                    {"not_null", "not null"},
                                                    {"true", "true"},
                                                    {"false", "false"},
                                                    {"unknown", "unknown"}};
        const QString lower = operand.toLower();
        if (!values.contains(lower)) {
            *error = parseError(QStringLiteral("\"failed to parse filter (is.%1)\"").arg(operand),
                                QStringLiteral("expecting null, not_null, true, false or unknown"));
            return false;
        }
        cond = col + QStringLiteral(" is ") + values.value(lower);
    } else {
        *error = parseError(QStringLiteral("\"failed to parse filter (%1)\"").arg(expr),
                            QStringLiteral("unknown operator %1").arg(op));
        return false;
    }
    *sql = negate ? QStringLiteral("not (") + cond + QLatin1Char(')') : cond;
    return true;
}

static bool buildLogic(const QString& logicOp, const QString& value, bool negate, const TableInfo& table,
                       SqlParams& params, QString* sql, RestError* error, int depth);

// One member of an or/and list: a nested tree or "column.[not.]op.operand".
static bool buildTreeMember(const QString& member, const TableInfo& table, SqlParams& params, QString* sql,
                            RestError* error, int depth)
{
    QString text = member.trimmed();
    bool negate = false;
    if (text.startsWith(QLatin1String("not.")) &&
        (text.mid(4).startsWith(QLatin1String("or(")) || text.mid(4).startsWith(QLatin1String("and(")))) {
        negate = true;
        text = text.mid(4);
    }
    for (const QString& op : {QStringLiteral("or"), QStringLiteral("and")}) {
        if (text.startsWith(op + QLatin1Char('(')))
            return buildLogic(op, text.mid(op.size()), negate, table, params, sql, error, depth + 1);
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot <= 0) {
        *error = parseError(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(member));
        return false;
    }
    return buildCondition(text.left(dot), text.mid(dot + 1), true, table, params, sql, error);
}

static bool buildLogic(const QString& logicOp, const QString& value, bool negate, const TableInfo& table,
                       SqlParams& params, QString* sql, RestError* error, int depth)
{
    if (depth > 16 || !value.startsWith(QLatin1Char('(')) || !value.endsWith(QLatin1Char(')'))) {
        *error = parseError(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(value),
                            QStringLiteral("expecting \"(\" and \")\" around the conditions"));
        return false;
    }
    QStringList members;
    if (!splitTopLevel(value.mid(1, value.size() - 2), &members) || members.isEmpty()) {
        *error = parseError(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(value));
        return false;
    }
    QStringList parts;
    for (const QString& m : members) {
        QString part;
        if (!buildTreeMember(m, table, params, &part, error, depth))
            return false;
        parts.append(QLatin1Char('(') + part + QLatin1Char(')'));
    }
    const QString joined =
        parts.join(logicOp == QLatin1String("or") ? QStringLiteral(" or ") : QStringLiteral(" and "));
    *sql = negate ? QStringLiteral("not (") + joined + QLatin1Char(')')
                  : QLatin1Char('(') + joined + QLatin1Char(')');
    return true;
}

bool buildFilters(const QueryItems& items, const TableInfo& table, SqlParams& params, QString* where,
                  RestError* error)
{
    QStringList conditions;
    for (const auto& [key, value] : items) {
        if (isReservedQueryKey(key))
            continue;
        QString cond;
        bool ok = false;
        if (key == QLatin1String("or") || key == QLatin1String("and"))
            ok = buildLogic(key, value, false, table, params, &cond, error, 0);
        else if (key == QLatin1String("not.or") || key == QLatin1String("not.and"))
            ok = buildLogic(key.mid(4), value, true, table, params, &cond, error, 0);
        else
            ok = buildCondition(key, value, false, table, params, &cond, error);
        if (!ok)
            return false;
        conditions.append(cond);
    }
    *where = conditions.join(QStringLiteral(" and "));
    return true;
}

bool buildOrder(const QString& order, const TableInfo& table, QString* sql, RestError* error)
{
    QStringList terms;
    for (const QString& term : order.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = term.trimmed().split(QLatin1Char('.'));
        if (!table.contains(parts[0])) {
            *error = unknownColumn(table, parts[0]);
            return false;
        }
        QString out = QStringLiteral("_t.") + quoteIdent(parts[0]);
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString& m = parts[i];
            if (m == QLatin1String("asc") || m == QLatin1String("desc"))
                out += QLatin1Char(' ') + m;
            else if (m == QLatin1String("nullsfirst"))
                out += QStringLiteral(" nulls first");
            else if (m == QLatin1String("nullslast"))
                out += QStringLiteral(" nulls last");
            else {
                *error = parseError(
                    QStringLiteral("\"failed to parse order (%1)\"").arg(term),
                    QStringLiteral("unexpected \"%1\", expecting asc, desc, nullsfirst or nullslast").arg(m));
                return false;
            }
        }
        terms.append(out);
    }
    *sql = terms.join(QStringLiteral(", "));
    return true;
}

bool buildSelect(const QString& select, const TableInfo& table, QString* sql, RestError* error)
{
    if (select.trimmed().isEmpty() || select.trimmed() == QLatin1String("*")) {
        *sql = QStringLiteral("_t.*");
        return true;
    }
    QStringList out;
    for (const QString& raw : select.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        if (item == QLatin1String("*")) {
            out.append(QStringLiteral("_t.*"));
            continue;
        }
        QString alias = item;
        QString column = item;
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            alias = item.left(colon).trimmed();
            column = item.mid(colon + 1).trimmed();
        }
        if (!table.contains(column)) {
            *error = unknownColumn(table, column);
            return false;
        }
        out.append(QStringLiteral("_t.") + quoteIdent(column) + QStringLiteral(" as ") + quoteIdent(alias));
    }
    *sql = out.join(QStringLiteral(", "));
    return true;
}

bool parseColumnList(const QString& text, const TableInfo& table, QStringList* columns, RestError* error)
{
    for (const QString& raw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString name = raw.trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        if (!table.contains(name)) {
            *error = RestError{400,
                               QStringLiteral("PGRST204"),
                               QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                   .arg(name, table.name),
                               {},
                               {}};
            return false;
        }
        if (!columns->contains(name))
            columns->append(name);
    }
    return true;
}

} // namespace tivomer::clouddev
