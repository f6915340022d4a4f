#include "app/i18n/toolkit_language.h"
#include "i18n_test_support.h"

#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

// Qt's own name of a standard button, as its widgets ask for it.
QString toolkitCancel()
{
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

TEST(ToolkitLanguage, QtsTextsAndLocaleFollowTheInterfaceLanguage)
{
    struct Restore
    {
        ~Restore()
        {
            applyToolkitLanguage(AppLang::fromSystem());
            QLocale::setDefault(QLocale::system());
        }
    } restore;
    struct Case
    {
        AppLang lang;
        QString monday;
        QString cancel;
        QLocale::Territory territory;
    };
    // The cases run in a row, so each one also shows that the one before it was replaced.
    const Case cases[] = {
        {AppLang::ja, u"月曜日"_s, u"キャンセル"_s, QLocale::Japan},
        {AppLang::ko, u"월요일"_s, u"취소"_s, QLocale::SouthKorea},
        {AppLang::zhTW, u"星期一"_s, u"取消"_s, QLocale::Taiwan},
        {AppLang::zhHK, u"星期一"_s, u"取消"_s, QLocale::HongKong}, // Taiwan's translation of Qt's texts
        {AppLang::en, u"Monday"_s, u"Cancel"_s, QLocale::UnitedStates},
        {AppLang::ko, u"월요일"_s, u"취소"_s, QLocale::SouthKorea},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang.tag().toStdString());
        EXPECT_TRUE(applyToolkitLanguage(c.lang));
        EXPECT_EQ(QLocale(), c.lang.locale());
        EXPECT_EQ(QLocale().territory(), c.territory);
        EXPECT_EQ(QLocale().dayName(1), c.monday);
        EXPECT_EQ(toolkitCancel(), c.cancel);
    }
}

} // namespace
} // namespace tivomer
