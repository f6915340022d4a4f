/*
 * Keeps the memo help as translated data and lays it out as a column of section titles and rows.
 * memoHelp() makes the list, the constructor walks it once, and helpLabel() makes the labels. The
 * texts are translated at construction, so a view keeps its language until a new one is built.
 */
#include "app/ui/settings/memo_help_view.h"

#include "app/i18n/tr.h"

#include <QBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace tivomer {

QList<MemoHelpSection> memoHelp()
{
    return {
        {tivomer::tr(u"반복"_s),
         {{tivomer::tr(u"매일 운동"_s), tivomer::tr(u"날마다"_s)},
          {tivomer::tr(u"매주 9:30 주간회의"_s), tivomer::tr(u"매주 같은 요일"_s)},
          {tivomer::tr(u"매달 월세  ·  매월 월세"_s), tivomer::tr(u"매달 같은 날"_s)},
          {tivomer::tr(u"매년 엄마 생신"_s), tivomer::tr(u"매년 같은 날"_s)}}},
        {tivomer::tr(u"시간"_s),
         {{tivomer::tr(u"14:00 회의  ·  14시 회의"_s), tivomer::tr(u"그 시각의 일정"_s)},
          {tivomer::tr(u"14시 30분  ·  14시 반  ·  오후 2시"_s), tivomer::tr(u"그 시각의 일정"_s)},
          {tivomer::tr(u"14:00~15:30 회의"_s), tivomer::tr(u"끝나는 시각까지"_s)}}},
        {tivomer::tr(u"여러 날"_s),
         {{tivomer::tr(u"출장 ~22일  ·  출장 ~10/22"_s),
           tivomer::tr(u"그날까지 이어지는 일정 (줄 끝에, 반복과는 함께 못 써요)"_s)}}},
        {tivomer::tr(u"링크"_s),
         {{tivomer::tr(u"https:// 로 시작하는 주소 붙여넣기"_s),
           tivomer::tr(u"글은 그대로, 누르면 열리는 링크"_s)},
          {tivomer::tr(u"설명 칸의 주소"_s), tivomer::tr(u"설명 안에서도 링크"_s)}}},
        {tivomer::tr(u"버튼으로만"_s),
         {{tivomer::tr(u"굵기 · 글자 색 · D-day · 공지 · 할 일 체크 · 칸 색"_s),
           tivomer::tr(u"메모지의 버튼으로 정해요"_s)},
          {tivomer::tr(u"하루 보기에서 끌어 정한 시간"_s), tivomer::tr(u"줄에는 적히지 않아요"_s)}}},
    };
}

namespace {

// With spaced set, the text goes through rich text to get its line height; otherwise it is shown
// as plain text, where markup has no meaning.
QLabel* helpLabel(const QString& text, double px, int weight, const QColor& color, bool spaced,
                  QWidget* parent)
{
    auto* label = new QLabel(parent);
    if (spaced) {
        // Rich text only for the line height; the text itself is escaped and keeps its double spaces.
        QString html = text.toHtmlEscaped();
        // HTML folds a run of spaces into one, so "a  b" becomes "a&nbsp; b", which stays two wide
        // and can still break at the plain space. This has to follow the escaping, or the
        // ampersand itself would be escaped.
        html.replace(u"  "_s, u"&nbsp; "_s);
        label->setTextFormat(Qt::RichText);
        label->setText(u"<div style=\"line-height: 145%;\">"_s + html + u"</div>"_s);
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setFont(deskFont(px, weight, label));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace

MemoHelpView::MemoHelpView(const DeskTheme& theme, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const MemoHelpSection& section : memoHelp()) {
        column->addSpacing(10);
        column->addWidget(helpLabel(section.title, 13.5, QFont::ExtraBold, theme.text(), false, this));
        column->addSpacing(4);
        for (const MemoHelpRow& row : section.rows) {
            auto* line = new QHBoxLayout;
            line->setContentsMargins(0, 0, 0, 4);
            line->setSpacing(0);
            QLabel* example = helpLabel(row.example, 13, QFont::DemiBold, theme.text(), true, this);
            QLabel* meaning = helpLabel(row.meaning, 13, QFont::Normal, theme.subtext(), true, this);
            // The shares hold whatever the texts' lengths; the labels wrap inside them.
            for (QLabel* l : {example, meaning}) {
                // Ignored drops the text's own width, so the 5 to 4 stretch alone divides the
                // line: with 540 pixels left beside the arrow, the example gets 300 and the
                // meaning 240. The new policy replaces the label's own, so height-for-width is set
                // again; without it wrapped lines could be cut off.
                QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                policy.setHeightForWidth(true);
                l->setSizePolicy(policy);
            }
            QLabel* arrow = helpLabel(u"→"_s, 13, QFont::Normal, theme.subtext(), true, this);
            // The arrow has no stretch and keeps its natural width, so it must not wrap.
            arrow->setWordWrap(false);
            arrow->setContentsMargins(6, 0, 6, 0);
            // Aligned to the top, the three parts start level even when one wraps to more lines
            // than the others.
            line->addWidget(example, 5, Qt::AlignTop);
            line->addWidget(arrow, 0, Qt::AlignTop);
            line->addWidget(meaning, 4, Qt::AlignTop);
            column->addLayout(line);
        }
    }
}

MemoHelpView::~MemoHelpView() = default;

} // namespace tivomer
