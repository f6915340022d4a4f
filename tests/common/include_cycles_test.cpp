// The project's own #include "..." graph has no cycle, between files nor between folders. A header
// and its source are one module (x.h and x.cpp), so a cycle through two sources counts as well:
// such pieces cannot be taken apart or tested alone; folders that include each other cannot be
// layered. Known cycles that are being taken apart are listed, with why, in
// known_include_cycles.txt and known_folder_cycles.txt.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using namespace Qt::StringLiterals;

using Graph = QHash<QString, QSet<QString>>;

const QString root = QStringLiteral(TIVOMER_SOURCE_DIR);

QString moduleOf(const QString& path)
{
    const QString relative = QDir(root).relativeFilePath(path);
    const QFileInfo info(relative);
    return info.path() == u"."_s ? info.completeBaseName() : info.path() + u'/' + info.completeBaseName();
}

// Includes are found beside the including file first, then from the root, as the compiler does;
// those found in neither (generated files) are left out.
Graph includeGraph(const QStringList& folders)
{
    static const QRegularExpression include(uR"re(^\s*#\s*include\s*"([^"]+)")re"_s,
                                            QRegularExpression::MultilineOption);
    Graph graph;
    for (const QString& folder : folders) {
        QDirIterator it(root + u'/' + folder, {u"*.h"_s, u"*.hpp"_s, u"*.cpp"_s, u"*.cc"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString from = moduleOf(path);
            QSet<QString>& targets = graph[from];
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString name = m.next().captured(1);
                for (const QString& candidate : {QFileInfo(path).absolutePath() + u'/' + name, root + u'/' + name}) {
                    if (QFileInfo::exists(candidate)) {
                        const QString to = moduleOf(QDir::cleanPath(candidate));
                        if (to != from)
                            targets.insert(to);
                        break;
                    }
                }
            }
        }
    }
    return graph;
}

// The strongly connected parts with more than one module (Tarjan), each sorted.
QList<QStringList> cycles(const Graph& graph)
{
    QHash<QString, int> index, low;
    QStringList stack;
    QSet<QString> onStack;
    QList<QStringList> out;
    int next = 0;
    std::function<void(const QString&)> visit = [&](const QString& v) {
        index[v] = low[v] = next++;
        stack.append(v);
        onStack.insert(v);
        for (const QString& w : graph.value(v)) {
            if (!index.contains(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack.contains(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v])
            return;
        QStringList part;
        QString w;
        do {
            w = stack.takeLast();
            onStack.remove(w);
            part.append(w);
        } while (w != v);
        if (part.size() > 1) {
            part.sort();
            out.append(part);
        }
    };
    QStringList nodes = graph.keys();
    nodes.sort();
    for (const QString& v : nodes)
        if (!index.contains(v))
            visit(v);
    return out;
}

// One closed path through the part, for the message: a → b → … → a.
QString pathThrough(const Graph& graph, const QStringList& part)
{
    const QSet<QString> inPart(part.begin(), part.end());
    const QString start = part.first();
    QHash<QString, QString> cameFrom;
    QStringList queue{start};
    while (!queue.isEmpty()) {
        const QString v = queue.takeFirst();
        QStringList targets = graph.value(v).values();
        targets.sort();
        for (const QString& w : targets) {
            if (!inPart.contains(w))
                continue;
            if (w == start) {
                QStringList path{start};
                for (QString at = v; at != start; at = cameFrom[at])
                    path.prepend(at);
                path.prepend(start);
                return path.join(u" → "_s);
            }
            if (!cameFrom.contains(w)) {
                cameFrom[w] = v;
                queue.append(w);
            }
        }
    }
    return part.join(u", "_s);
}

QList<QStringList> knownCycles(const QString& name = u"known_include_cycles.txt"_s)
{
    QFile file(QStringLiteral(TIVOMER_SOURCE_DIR "/tests/common/") + name);
    QList<QStringList> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString text = line.section(u'#', 0, 0).trimmed();
        if (text.isEmpty())
            continue;
        QStringList part = text.split(u' ', Qt::SkipEmptyParts);
        part.sort();
        out.append(part);
    }
    return out;
}

// ---- folders --------------------------------------------------------------------------------
//
// A folder is a unit with everything under it, at every depth: a file of app/sync/caldav is in
// app/sync/caldav, app/sync and app. An include from a file of folder A of a file of folder B
// makes an edge A → B for every such A and B that are not the same folder and where neither
// holds the other. A folder and its own subfolders are one unit seen from outside, so includes
// between them (a folder's own files using its parts, a part using its folder's shared header)
// are the folder's inner layout, left to the file check above; counting them would make every
// folder with files of its own a cycle with its parts.

struct FolderGraph
{
    Graph edges;
    QHash<QPair<QString, QString>, QString> example; // one include behind each edge, for the message
};

QStringList foldersHolding(const QString& module)
{
    QStringList out;
    const QStringList parts = module.split(u'/');
    for (qsizetype i = 1; i < parts.size(); ++i)
        out.append(parts.mid(0, i).join(u'/'));
    return out;
}

bool holds(const QString& outer, const QString& inner)
{
    return inner.startsWith(outer + u'/');
}

FolderGraph folderGraph(const Graph& files)
{
    FolderGraph graph;
    QStringList modules = files.keys();
    modules.sort();
    for (const QString& from : modules) {
        QStringList targets = files.value(from).values();
        targets.sort();
        for (const QString& to : targets) {
            for (const QString& a : foldersHolding(from)) {
                for (const QString& b : foldersHolding(to)) {
                    if (a == b || holds(a, b) || holds(b, a))
                        continue;
                    graph.edges[a].insert(b);
                    if (!graph.example.contains({a, b}))
                        graph.example.insert({a, b}, from + u" → "_s + to);
                }
            }
        }
    }
    return graph;
}

// The path through the part with, for each step, one include that makes it.
QString folderPathThrough(const FolderGraph& graph, const QStringList& part)
{
    const QStringList steps = pathThrough(graph.edges, part).split(u" → "_s);
    QString out = steps.join(u" → "_s);
    for (qsizetype i = 0; i + 1 < steps.size(); ++i)
        out += u"\n    "_s + steps[i] + u" → "_s + steps[i + 1] + u": "_s +
               graph.example.value({steps[i], steps[i + 1]});
    return out;
}

const QStringList sourceFolders{u"app"_s, u"common"_s, u"channel"_s, u"host"_s, u"cloud"_s, u"memo"_s};

TEST(IncludeCycles, NoneBeyondTheKnownOnes)
{
    const Graph graph = includeGraph(sourceFolders);
    ASSERT_GT(graph.size(), 20) << "no sources found under " << root.toStdString();
    const QList<QStringList> known = knownCycles();
    const QList<QStringList> found = cycles(graph);
    for (const QStringList& part : found) {
        EXPECT_TRUE(known.contains(part)) << "include cycle: " << pathThrough(graph, part).toStdString();
    }
    for (const QStringList& part : known) {
        if (!found.contains(part))
            std::cout << "known_include_cycles.txt lists a cycle that is gone; remove its line: "
                      << part.join(u' ').toStdString() << '\n';
    }
}

// The check itself: a cycle through two sources is found and printed as a path, a chain is not.
TEST(IncludeCycles, FindsCyclesThroughSourcesAndHeaders)
{
    const Graph graph{{u"a/x"_s, {u"a/y"_s}}, {u"a/y"_s, {u"b/z"_s}}, {u"b/z"_s, {u"a/x"_s}},
                      {u"c/leaf"_s, {}},      {u"c/top"_s, {u"c/leaf"_s, u"a/x"_s}}};
    const QList<QStringList> found = cycles(graph);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first(), (QStringList{u"a/x"_s, u"a/y"_s, u"b/z"_s}));
    EXPECT_EQ(pathThrough(graph, found.first()), u"a/x → a/y → b/z → a/x"_s);
    EXPECT_TRUE(cycles({{u"p"_s, {u"q"_s}}, {u"q"_s, {}}}).isEmpty());
}

TEST(IncludeCycles, NoFolderCycleBeyondTheKnownOnes)
{
    const FolderGraph graph = folderGraph(includeGraph(sourceFolders));
    ASSERT_TRUE(graph.edges.value(u"app/sync"_s).contains(u"app/data"_s))
        << "no folder edges found under " << root.toStdString();
    const QList<QStringList> known = knownCycles(u"known_folder_cycles.txt"_s);
    const QList<QStringList> found = cycles(graph.edges);
    for (const QStringList& part : found) {
        EXPECT_TRUE(known.contains(part)) << "folder cycle: " << folderPathThrough(graph, part).toStdString();
    }
    for (const QStringList& part : known) {
        if (!found.contains(part))
            std::cout << "known_folder_cycles.txt lists a cycle that is gone; remove its line: "
                      << part.join(u' ').toStdString() << '\n';
    }
}

// The folder check itself, on module graphs: which folders a cycle joins, at which depth, and
// that a folder and its own parts include each other freely.
TEST(IncludeCycles, FindsFolderCyclesAtEveryDepth)
{
    struct Case
    {
        const char* what;
        Graph files;
        QList<QStringList> cycles;
    };
    const QList<Case> cases{
        {"siblings at the top, through different subfolders",
         {{u"a/x/one"_s, {u"b/two"_s}}, {u"b/two"_s, {u"a/y/three"_s}}, {u"a/y/three"_s, {}}},
         {{u"a"_s, u"b"_s}}},
        {"siblings inside one folder",
         {{u"a/x/one"_s, {u"a/y/two"_s}}, {u"a/y/two"_s, {u"a/x/three"_s}}, {u"a/x/three"_s, {}}},
         {{u"a/x"_s, u"a/y"_s}}},
        {"a folder's own files and its parts",
         {{u"c/top"_s, {u"c/part/leaf"_s}}, {u"c/part/leaf"_s, {u"c/shared"_s}}, {u"c/shared"_s, {}}},
         {}},
        {"a chain", {{u"p/one"_s, {u"q/two"_s}}, {u"q/two"_s, {u"r/three"_s}}, {u"r/three"_s, {}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cycles(folderGraph(c.files).edges), c.cycles);
    }

    const FolderGraph graph = folderGraph(cases[0].files);
    EXPECT_EQ(graph.edges.value(u"a/x"_s), QSet<QString>{u"b"_s});
    EXPECT_EQ(folderPathThrough(graph, {u"a"_s, u"b"_s}),
              u"a → b → a\n    a → b: a/x/one → b/two\n    b → a: b/two → a/y/three"_s);
}

} // namespace
