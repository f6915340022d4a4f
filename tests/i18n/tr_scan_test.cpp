#include "app/i18n/translation_table.h"
#include "i18n_test_support.h"
#include "tr_call_scanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

QSet<QString> tableKeys()
{
    QSet<QString> keys;
    for (auto it = translations().keyBegin(); it != translations().keyEnd(); ++it)
        keys.insert(*it);
    return keys;
}

QStringList pendingKeys()
{
    QFile file(QStringLiteral(TIVOMER_SOURCE_DIR "/tests/i18n/untranslated_keys.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return readPendingKeys(QString::fromUtf8(file.readAll()));
}

void writeFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text.toUtf8());
}

struct Expected
{
    int line;
    bool qualified;
    QStringList keys;
    bool marker = false;
};

TEST(TrScan, ReadsEveryFormOfLiteral)
{
    const QString source = uR"cpp(// tr(u"commented out")
/* tr(u"block comment")
   tr("still a comment") */
auto a = tr(u"닫기"_s);
auto b = tivomer::tr(QStringLiteral("오늘"));
auto c = tr(u8"내일") + tr("어제") + tr(R"(매일)");
auto d = tr(uR"x(a "quoted" )" inside)x");
auto e = tr(
    u"그 밖에 {n}개"_s,
    {{u"n"_s, 3}});
auto f = tr(u"첫 줄\n"
            u"둘째 줄 \"인용\"");
auto g = tr(flag ? u"매주"_s : u"매달"_s);
auto h = tr(name);
auto i = QObject::tr("skipped") + obj.tr("skipped") + p->tr("skipped") + ::tr("skipped");
auto j = tr(QString::fromUtf8("\xeb\x8b\xab\xea\xb8\xb0")) + tr(u"\uB2EB\uAE30") + tr(U"\U0001F4AC");
auto k = tr(u"💬 누르기"_s) + tr(u"a" "b") + tr(L"wide");
auto l = 1'000'000 + tr(u"after a digit separator");
char m = '"'; auto n = tr(u"after a quote character");
QString tr(const QString& text, const TrArgs& args = {});
std::string o = "tr(\"inside a string\")";
auto p = ::tivomer::tr(u"세 줄\
이어짐") + tr(QString(u"감싼 글"));
auto q = tr(u"글"_s.arg(1)) + tr(cond ? u"앞"_s : other);
auto r = tr(R"raw(원시
두 줄)raw");
auto s = tr(u"끝");
const QStringView names[] = {trKey(u"이름 하나"), tivomer::trKey(u"이름 둘")};
)cpp"_s;
    const Expected expected[] = {
        {4, false, {u"닫기"_s}},
        {5, true, {u"오늘"_s}},
        {6, false, {u"내일"_s}},
        {6, false, {u"어제"_s}},
        {6, false, {u"매일"_s}},
        {7, false, {u"a \"quoted\" )\" inside"_s}},
        {8, false, {u"그 밖에 {n}개"_s}},
        {11, false, {u"첫 줄\n둘째 줄 \"인용\""_s}},
        {13, false, {u"매주"_s, u"매달"_s}},
        {14, false, {}},
        {16, false, {u"닫기"_s}},
        {16, false, {u"닫기"_s}},
        {16, false, {u"💬"_s}},
        {17, false, {u"💬 누르기"_s}},
        {17, false, {u"ab"_s}},
        {17, false, {u"wide"_s}},
        {18, false, {u"after a digit separator"_s}},
        {19, false, {u"after a quote character"_s}},
        {20, false, {}},
        {22, true, {u"세 줄이어짐"_s}},
        {23, false, {u"감싼 글"_s}},
        {24, false, {}},
        {24, false, {u"앞"_s}},
        {25, false, {u"원시\n두 줄"_s}},
        {27, false, {u"끝"_s}},
        {28, false, {u"이름 하나"_s}, true},
        {28, true, {u"이름 둘"_s}, true},
    };
    const QList<TrCall> calls = scanTrCalls(source);
    ASSERT_EQ(calls.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].line, expected[i].line);
        EXPECT_EQ(calls[i].qualified, expected[i].qualified);
        EXPECT_EQ(calls[i].marker, expected[i].marker);
        EXPECT_EQ(calls[i].keys, expected[i].keys) << calls[i].keys.join(u'|').toStdString();
    }
}

TEST(TrScan, PendingListFormat)
{
    const QString text = u"# comment\n\n한 줄\n두\\n줄\n역\\\\슬래시\n  \n#\n끝 \"따옴표\"\n"_s;
    EXPECT_EQ(readPendingKeys(text), (QStringList{u"한 줄"_s, u"두\n줄"_s, u"역\\슬래시"_s, u"끝 \"따옴표\""_s}));
}

TEST(TrScan, FindsTyposAndUnqualifiedCallsInQtClasses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    writeFile(root + u"/app/good.cpp"_s, uR"(auto a = tr(u"닫기"_s); auto b = tr(u"아직 번역 전"_s, {{u"n"_s, 1}});)"_s);
    writeFile(root + u"/app/typo.cpp"_s, u"\n\nauto a = tr(u\"닫 기\"_s);\n"_s);
    writeFile(root + u"/app/ui/widget.h"_s, u"class Widget final : public QWidget\n{\n    Q_OBJECT\n};\n"_s);
    writeFile(root + u"/app/ui/widget.cpp"_s,
              u"void Widget::paint()\n{\n    tr(\"닫기\");\n    tivomer::tr(u\"닫기\"_s);\n    trKey(u\"닫기!\");\n}\n"_s);
    writeFile(root + u"/memo/deep/more/notes.hpp"_s, u"auto a = tr(\n    u\"오늘\"\n    u\"!\");\n"_s);
    writeFile(root + u"/memo/skipped.txt"_s, u"tr(u\"not source\")"_s);

    const QStringList problems =
        trCallProblems({root + u"/app"_s, root + u"/memo"_s}, {u"닫기"_s, u"오늘"_s}, {u"아직 번역 전"_s});
    const QStringList expected{
        root + u"/app/typo.cpp:3: \"닫 기\" is no key of the translation table nor in untranslated_keys.txt"_s,
        root + u"/app/ui/widget.cpp:3: write tivomer::tr here; in a Qt class QObject::tr is called instead"_s,
        root + u"/app/ui/widget.cpp:5: \"닫기!\" is no key of the translation table nor in untranslated_keys.txt"_s,
        root + u"/memo/deep/more/notes.hpp:1: \"오늘!\" is no key of the translation table nor in untranslated_keys.txt"_s,
    };
    EXPECT_EQ(problems, expected);
}

TEST(TrScan, EveryTextPassedToTrInTheSourcesIsKnown)
{
    const QStringList pendingList = pendingKeys();
    const QSet<QString> pending(pendingList.begin(), pendingList.end());
    QStringList roots;
    for (const char* folder : {"/app", "/memo"}) {
        const QString path = QStringLiteral(TIVOMER_SOURCE_DIR) + QString::fromLatin1(folder);
        if (QDir(path).exists())
            roots.append(path);
    }
    ASSERT_FALSE(roots.isEmpty());
    const QStringList problems = trCallProblems(roots, tableKeys(), pending);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

TEST(TrScan, PendingListHoldsOnlyUntranslatedTexts)
{
    // Empty once every text has its row; pendingKeys fails the test when the file cannot be read.
    const QStringList keys = pendingKeys();
    const QSet<QString> table = tableKeys();
    QSet<QString> seen;
    for (const QString& key : keys) {
        EXPECT_FALSE(seen.contains(key)) << "listed twice: " << key.toStdString();
        EXPECT_FALSE(table.contains(key)) << "already translated, drop it from the list: " << key.toStdString();
        EXPECT_EQ(key.trimmed(), key) << "blanks around: " << key.toStdString();
        seen.insert(key);
    }
}

} // namespace
} // namespace tivomer
