#include "tr_call_scanner.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

struct Token
{
    enum Kind { Identifier, String, Punct, Other };
    Kind kind = Other;
    QString text;  // identifier or punctuation
    QString value; // decoded string literal
    int line = 0;
};

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

class Lexer final
{
public:
    explicit Lexer(QStringView source) : _s(source) {}

    QList<Token> tokens()
    {
        QList<Token> out;
        while (_i < _s.size()) {
            const QChar c = _s[_i];
            if (c == u'\n') {
                ++_line;
                ++_i;
            } else if (c.isSpace()) {
                ++_i;
            } else if (c == u'/' && peek(1) == u'/') {
                while (_i < _s.size() && _s[_i] != u'\n')
                    ++_i;
            } else if (c == u'/' && peek(1) == u'*') {
                _i += 2;
                while (_i < _s.size() && !(_s[_i] == u'*' && peek(1) == u'/')) {
                    if (_s[_i] == u'\n')
                        ++_line;
                    ++_i;
                }
                _i += 2;
            } else if (c == u'"') {
                out.append(stringLiteral(false, false));
            } else if (c == u'\'') {
                skipCharLiteral();
            } else if (c.isDigit() || (c == u'.' && peek(1).isDigit())) {
                skipNumber();
            } else if (isIdentStart(c)) {
                const qsizetype start = _i;
                while (_i < _s.size() && isIdentChar(_s[_i]))
                    ++_i;
                const QStringView word = _s.mid(start, _i - start);
                if (_i < _s.size() && _s[_i] == u'"' && isStringPrefix(word)) {
                    const bool raw = word.endsWith(u'R');
                    const bool wide = word.startsWith(u'u') && !word.startsWith(u"u8");
                    out.append(stringLiteral(raw, wide || word.startsWith(u'U') || word.startsWith(u'L')));
                } else {
                    out.append({Token::Identifier, word.toString(), {}, _line});
                }
            } else if (c == u':' && peek(1) == u':') {
                out.append({Token::Punct, u"::"_s, {}, _line});
                _i += 2;
            } else if (c == u'-' && peek(1) == u'>') {
                out.append({Token::Punct, u"->"_s, {}, _line});
                _i += 2;
            } else {
                out.append({Token::Punct, QString(c), {}, _line});
                ++_i;
            }
        }
        return out;
    }

private:
    QChar peek(qsizetype ahead) const { return _i + ahead < _s.size() ? _s[_i + ahead] : QChar(); }

    static bool isStringPrefix(QStringView word)
    {
        static const QStringList prefixes{u"u8"_s, u"u"_s, u"U"_s, u"L"_s, u"R"_s, u"u8R"_s, u"uR"_s, u"UR"_s, u"LR"_s};
        return prefixes.contains(word.toString());
    }

    void skipCharLiteral()
    {
        ++_i;
        while (_i < _s.size() && _s[_i] != u'\'' && _s[_i] != u'\n')
            _i += _s[_i] == u'\\' ? 2 : 1;
        ++_i;
    }

    void skipNumber()
    {
        // A pp-number, with digit separators and exponent signs.
        while (_i < _s.size()) {
            const QChar c = _s[_i];
            if ((c == u'+' || c == u'-') && _i > 0 && QStringLiteral("eEpP").contains(_s[_i - 1])) {
                ++_i;
            } else if (isIdentChar(c) || c == u'.' || (c == u'\'' && isIdentChar(peek(1)))) {
                ++_i;
            } else {
                break;
            }
        }
    }

    // At the opening quote. Narrow literals collect bytes (so "\xec\x95\x88" spells one
    // character), the others code units and points.
    Token stringLiteral(bool raw, bool wide)
    {
        Token token{Token::String, {}, {}, _line};
        QByteArray bytes;
        QString units;
        auto appendText = [&](QStringView text) {
            if (wide)
                units.append(text);
            else
                bytes.append(text.toUtf8());
        };
        ++_i; // opening quote
        if (raw) {
            const qsizetype open = _s.indexOf(u'(', _i);
            const QString closing = u')' + _s.mid(_i, open - _i).toString() + u'"';
            const qsizetype end = open < 0 ? -1 : _s.indexOf(closing, open + 1);
            const qsizetype stop = end < 0 ? _s.size() : end;
            const QStringView body = _s.mid(open + 1, stop - open - 1);
            _line += int(body.count(u'\n'));
            appendText(body);
            _i = end < 0 ? _s.size() : end + closing.size();
        } else {
            while (_i < _s.size() && _s[_i] != u'"' && _s[_i] != u'\n') {
                if (_s[_i] != u'\\') {
                    const qsizetype length = _s[_i].isHighSurrogate() && peek(1).isLowSurrogate() ? 2 : 1;
                    appendText(_s.mid(_i, length));
                    _i += length;
                    continue;
                }
                escape(wide, bytes, units);
            }
            ++_i; // closing quote
        }
        while (_i < _s.size() && isIdentChar(_s[_i])) // user-defined suffix such as _s
            ++_i;
        token.value = wide ? units : QString::fromUtf8(bytes);
        return token;
    }

    void escape(bool wide, QByteArray& bytes, QString& units)
    {
        const QChar e = peek(1);
        _i += 2;
        auto appendUnit = [&](uint value) {
            if (wide)
                units.append(QChar(char16_t(value)));
            else
                bytes.append(char(value));
        };
        auto appendPoint = [&](char32_t point) {
            const QString text = QString::fromUcs4(&point, 1);
            if (wide)
                units.append(text);
            else
                bytes.append(text.toUtf8());
        };
        switch (e.unicode()) {
        case u'n': appendUnit('\n'); return;
        case u't': appendUnit('\t'); return;
        case u'r': appendUnit('\r'); return;
        case u'a': appendUnit('\a'); return;
        case u'b': appendUnit('\b'); return;
        case u'f': appendUnit('\f'); return;
        case u'v': appendUnit('\v'); return;
        case u'\n': ++_line; return; // line splice
        case u'x': {
            uint value = 0;
            while (_i < _s.size() && hexValue(_s[_i]) >= 0)
                value = value * 16 + uint(hexValue(_s[_i++]));
            appendUnit(value);
            return;
        }
        case u'u':
        case u'U': {
            const int digits = e == u'u' ? 4 : 8;
            char32_t point = 0;
            for (int k = 0; k < digits && _i < _s.size() && hexValue(_s[_i]) >= 0; ++k)
                point = point * 16 + char32_t(hexValue(_s[_i++]));
            appendPoint(point);
            return;
        }
        default:
            if (e >= u'0' && e <= u'7') {
                uint value = e.unicode() - u'0';
                for (int k = 1; k < 3 && _i < _s.size() && _s[_i] >= u'0' && _s[_i] <= u'7'; ++k)
                    value = value * 8 + (_s[_i++].unicode() - u'0');
                appendUnit(value);
                return;
            }
            appendPoint(e.unicode()); // \" \' \\ \?
        }
    }

    QStringView _s;
    qsizetype _i = 0;
    int _line = 1;
};

bool isPunct(const Token& token, QStringView text)
{
    return token.kind == Token::Punct && token.text == text;
}

// The source text of a literal argument, or none for any other expression.
std::optional<QString> literalOf(const QList<Token>& arg)
{
    static const QStringList wrappers{u"QStringLiteral"_s, u"QString"_s,           u"QStringView"_s,
                                      u"QLatin1String"_s,  u"QLatin1StringView"_s, u"QUtf8StringView"_s,
                                      u"QAnyStringView"_s, u"QT_TR_NOOP"_s};
    static const QStringList factories{u"fromUtf8"_s, u"fromLatin1"_s, u"fromUtf16"_s, u"fromStdString"_s};
    qsizetype first = 0;
    qsizetype last = arg.size();
    if (!arg.isEmpty() && arg[0].kind == Token::Identifier && wrappers.contains(arg[0].text)) {
        first = 1;
        if (arg.size() > 3 && isPunct(arg[1], u"::") && factories.contains(arg[2].text))
            first = 3;
        if (first >= arg.size() || !isPunct(arg[first], u"(") || !isPunct(arg.last(), u")"))
            return std::nullopt;
        ++first;
        --last;
    }
    if (first >= last)
        return std::nullopt;
    QString text;
    for (qsizetype k = first; k < last; ++k) {
        if (arg[k].kind != Token::String)
            return std::nullopt;
        text += arg[k].value;
    }
    return text;
}

QStringList keysOf(const QList<Token>& arg)
{
    if (const auto literal = literalOf(arg))
        return {*literal};
    // cond ? "a" : "b", at the top level of the argument
    int depth = 0;
    qsizetype question = -1;
    qsizetype colon = -1;
    for (qsizetype k = 0; k < arg.size(); ++k) {
        const Token& t = arg[k];
        if (isPunct(t, u"(") || isPunct(t, u"[") || isPunct(t, u"{"))
            ++depth;
        else if (isPunct(t, u")") || isPunct(t, u"]") || isPunct(t, u"}"))
            --depth;
        else if (depth == 0 && isPunct(t, u"?") && question < 0)
            question = k;
        else if (depth == 0 && isPunct(t, u":") && question >= 0 && colon < 0)
            colon = k;
    }
    if (question < 0 || colon < 0)
        return {};
    const auto whenTrue = literalOf(arg.mid(question + 1, colon - question - 1));
    const auto whenFalse = literalOf(arg.mid(colon + 1));
    QStringList keys;
    if (whenTrue)
        keys.append(*whenTrue);
    if (whenFalse)
        keys.append(*whenFalse);
    return keys;
}

} // namespace

QList<TrCall> scanTrCalls(QStringView source)
{
    const QList<Token> tokens = Lexer(source).tokens();
    QList<TrCall> calls;
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
        const bool marker = tokens[i].text == u"trKey";
        if (tokens[i].kind != Token::Identifier || !(marker || tokens[i].text == u"tr") || !isPunct(tokens[i + 1], u"("))
            continue;
        bool qualified = false;
        if (i > 0) {
            const Token& before = tokens[i - 1];
            if (isPunct(before, u".") || isPunct(before, u"->"))
                continue;
            if (isPunct(before, u"::")) {
                if (i < 2 || tokens[i - 2].kind != Token::Identifier || tokens[i - 2].text != u"tivomer")
                    continue;
                qualified = true;
            }
        }
        // The first argument: up to the first comma or closing parenthesis at its own depth.
        QList<Token> arg;
        int depth = 0;
        for (qsizetype k = i + 2; k < tokens.size(); ++k) {
            const Token& t = tokens[k];
            if (depth == 0 && (isPunct(t, u",") || isPunct(t, u")")))
                break;
            if (isPunct(t, u"(") || isPunct(t, u"[") || isPunct(t, u"{"))
                ++depth;
            else if (isPunct(t, u")") || isPunct(t, u"]") || isPunct(t, u"}"))
                --depth;
            arg.append(t);
        }
        calls.append({tokens[i].line, qualified, marker, keysOf(arg)});
    }
    return calls;
}

QStringList readPendingKeys(const QString& text)
{
    QStringList keys;
    for (const QString& line : text.split(u'\n')) {
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        QString key;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == u'\\' && i + 1 < line.size() && (line[i + 1] == u'n' || line[i + 1] == u'\\')) {
                key += line[i + 1] == u'n' ? u'\n' : u'\\';
                ++i;
            } else {
                key += line[i];
            }
        }
        keys.append(key);
    }
    return keys;
}

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool derivesFromQt(const QString& text)
{
    static const QRegularExpression pattern(uR"(\bQ_OBJECT\b|\b(public|protected|private)\s+(virtual\s+)?Q[A-Z]\w*)"_s);
    return pattern.match(text).hasMatch();
}

QString shown(const QString& key)
{
    QString text = key;
    text.replace(u'\\', u"\\\\"_s).replace(u'\n', u"\\n"_s);
    return u'"' + text + u'"';
}

} // namespace

QStringList trCallProblems(const QStringList& roots, const QSet<QString>& tableKeys, const QSet<QString>& pendingKeys)
{
    static const QStringList suffixes{u"h"_s, u"hpp"_s, u"hh"_s, u"cpp"_s, u"cc"_s, u"cxx"_s, u"inl"_s, u"ipp"_s};
    QStringList problems;
    for (const QString& root : roots) {
        QStringList files;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (suffixes.contains(QFileInfo(path).suffix()))
                files.append(path);
        }
        files.sort();
        for (const QString& path : files) {
            const QString text = readText(path);
            const QList<TrCall> calls = scanTrCalls(text);
            if (calls.isEmpty())
                continue;
            const QFileInfo info(path);
            const QString header = info.path() + u'/' + info.completeBaseName() + u".h"_s;
            const bool qtClass = derivesFromQt(text) || (header != path && derivesFromQt(readText(header)));
            for (const TrCall& call : calls) {
                const QString where = path + u':' + QString::number(call.line);
                if (qtClass && !call.qualified && !call.marker)
                    problems.append(where + u": write tivomer::tr here; in a Qt class QObject::tr is called instead"_s);
                for (const QString& key : call.keys) {
                    if (!tableKeys.contains(key) && !pendingKeys.contains(key))
                        problems.append(where + u": "_s + shown(key) +
                                        u" is no key of the translation table nor in untranslated_keys.txt"_s);
                }
            }
        }
    }
    return problems;
}

} // namespace tivomer
