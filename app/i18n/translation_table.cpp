#include "app/i18n/translation_table.h"

#include "app/i18n/placeholders.h"

#include <QtGlobal>
#include <algorithm>

namespace tivomer {

namespace {

// Rows are grouped by the screens that show them; texts without a row are listed in
// tests/i18n/untranslated_keys.txt until their forms are written.

// Settings, desktop panel, reminders, start-up and backup, updates, export and print, team calendar
// introduction, trash, help, cloud account and sign-in, subscribed and linked calendars.
constexpr TranslationRow kGroup1[] = {
    {u"언어",
     {u"Language",
      u"言語",
      u"語言",
      u"語言"}},
    {u"화면에 보이는 말을 골라요. 바꾸면 달력을 껐다가 다시 켜요.",
     {u"Choose the language shown on screen. The calendar restarts when you change it.",
      u"画面に表示する言語を選びます。変更するとカレンダーが再起動します。",
      u"選擇畫面顯示的語言。變更後行事曆會重新啟動。",
      u"選擇畫面顯示的語言。更改後日曆會重新啟動。"}},
    {u"자동 ({lang})",
     {u"Automatic ({lang})",
      u"自動 ({lang})",
      u"自動（{lang}）",
      u"自動（{lang}）"}},
    {u"{time}에 받음",
     {u"fetched at {time}",
      u"{time}に取得",
      u"{time} 下載",
      u"{time} 下載"}},
    {u"{minutes}분 뒤에 시작해요.",
     {u"Starts in {minutes} min.",
      u"{minutes}分後に始まります。",
      u"{minutes} 分鐘後開始。",
      u"{minutes} 分鐘後開始。"}},
    // The printout and the updater.
    {u"{date} 인쇄",
     {u"Printed {date}",
      u"{date} 印刷",
      u"{date} 列印",
      u"{date} 列印"}},
    {u"업데이트를 받지 못했어요. 인터넷 연결을 확인하고 다시 눌러 주세요.",
     {u"Couldn't download the update. Check your internet connection and tap again.",
      u"アップデートを受け取れませんでした。インターネット接続を確認して、もう一度押してください。",
      u"無法下載更新。請檢查網路連線後再按一次。",
      u"無法下載更新。請檢查網絡連線後再按一次。"}},
    {u"받은 설치 파일이 확인되지 않아 실행하지 않았어요. 다시 눌러 주세요.",
     {u"The downloaded installer couldn't be verified, so it wasn't run. Tap again.",
      u"受け取ったインストーラーを確認できなかったため、実行しませんでした。もう一度押してください。",
      u"下載的安裝檔無法驗證，因此沒有執行。請再按一次。",
      u"下載的安裝檔無法驗證，因此沒有執行。請再按一次。"}},
};
constexpr TranslationGroup kGroup1Rows{kGroup1};

// Sign-in by provider and e-mail, start-up failure, linked calendars, text sizes and display,
// reminders, trash and deleted notes, notes, phone sign-in of a PC, placing events and notes.
constexpr TranslationRow kGroup2[] = {
    {u"서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.",
     {u"Couldn't reach the server. Check your internet connection.",
      u"サーバーに接続できませんでした。インターネット接続を確認してください。",
      u"無法連線到伺服器。請檢查網路連線。",
      u"無法連接伺服器。請檢查網絡連線。"}},
    {u"로그인하지 못했어요: {msg}",
     {u"Couldn't sign in: {msg}",
      u"ログインできませんでした: {msg}",
      u"無法登入：{msg}",
      u"無法登入：{msg}"}},
    {u"로그인됨",
     {u"Signed in",
      u"ログイン中",
      u"已登入",
      u"已登入"}},
    {u"로그인",
     {u"Sign in",
      u"ログイン",
      u"登入",
      u"登入"}},
    {u"이메일로 로그인",
     {u"Sign in with e-mail",
      u"メールでログイン",
      u"使用電子郵件登入",
      u"使用電郵登入"}},
    {u"이메일",
     {u"E-mail",
      u"メールアドレス",
      u"電子郵件",
      u"電郵"}},
    {u"이메일을 확인해 주세요.",
     {u"Please check the e-mail address.",
      u"メールアドレスを確認してください。",
      u"請檢查電子郵件地址。",
      u"請檢查電郵地址。"}},
    {u"받은 메일의 코드를 적거나 메일의 링크를 누르면 이 PC도 로그인돼요.",
     {u"Type the code from the mail, or click the link in it, and this PC is signed in.",
      u"届いたメールのコードを入力するか、メールのリンクを押すとこのPCもログインします。",
      u"輸入郵件中的代碼或點擊郵件中的連結，這台電腦就會登入。",
      u"輸入郵件中的代碼或按郵件中的連結，這部電腦就會登入。"}},
    {u"코드 받기",
     {u"Send me a code",
      u"コードを受け取る",
      u"取得代碼",
      u"取得代碼"}},
    {u"보내는 중…",
     {u"Sending…",
      u"送信中…",
      u"傳送中…",
      u"傳送中…"}},
    {u"{email}(으)로 코드를 보냈어요.",
     {u"We sent a code to {email}.",
      u"{email} にコードを送りました。",
      u"已將代碼寄到 {email}。",
      u"已將代碼寄到 {email}。"}},
    {u"메일로 받은 코드",
     {u"Code from the mail",
      u"メールで届いたコード",
      u"郵件中的代碼",
      u"郵件中的代碼"}},
    {u"확인하는 중…",
     {u"Checking…",
      u"確認中…",
      u"確認中…",
      u"確認中…"}},
    {u"다른 방법으로 로그인 ›",
     {u"Other ways to sign in ›",
      u"ほかの方法でログイン ›",
      u"其他登入方式 ›",
      u"其他登入方式 ›"}},
    {u"다른 방법으로 로그인",
     {u"Other ways to sign in",
      u"ほかの方法でログイン",
      u"其他登入方式",
      u"其他登入方式"}},
    {u"아이폰 없이 이 PC에서 바로",
     {u"Right here on this PC, without the iPhone",
      u"iPhoneなしでこのPCからすぐに",
      u"不用 iPhone，直接在這台電腦上",
      u"不用 iPhone，直接在這部電腦上"}},
    {u"아이폰과 같은 계정으로",
     {u"With the same account as your iPhone",
      u"iPhoneと同じアカウントで",
      u"使用與 iPhone 相同的帳號",
      u"使用與 iPhone 相同的帳戶"}},
    {u"아이폰 카메라로 찍으면 이 PC도 바로 로그인돼요.",
     {u"Scan this with the iPhone's camera and this PC is signed in at once.",
      u"iPhoneのカメラで読み取ると、このPCもすぐにログインします。",
      u"用 iPhone 相機掃描，這台電腦就會立即登入。",
      u"用 iPhone 相機掃描，這部電腦就會立即登入。"}},
    {u"다시 해 보기",
     {u"Try again",
      u"もう一度試す",
      u"再試一次",
      u"再試一次"}},
    {u"5분 동안 쓸 수 있고, 지나면 새로 바뀌어요",
     {u"Valid for 5 minutes, then it changes",
      u"5分間有効で、過ぎると新しくなります",
      u"5 分鐘內有效，之後會自動更新",
      u"5 分鐘內有效，之後會自動更新"}},
    {u"‹ QR 코드로 돌아가기",
     {u"‹ Back to the QR code",
      u"‹ QRコードに戻る",
      u"‹ 返回 QR 碼",
      u"‹ 返回 QR 碼"}},
    {u"구글로 계속하기",
     {u"Continue with Google",
      u"Googleで続ける",
      u"使用 Google 繼續",
      u"使用 Google 繼續"}},
    {u"로그인 창에서 허용해 주세요…",
     {u"Please allow it in the sign-in window…",
      u"ログイン画面で許可してください…",
      u"請在登入視窗中允許…",
      u"請在登入視窗中允許…"}},
    {u"구글로 들어오면 구글 캘린더·할 일도 같이 연결돼요.",
     {u"Signing in with Google also links Google Calendar and Tasks.",
      u"Googleでログインすると、Googleカレンダーとタスクも連携されます。",
      u"使用 Google 登入時，Google 日曆和工作也會一併連結。",
      u"使用 Google 登入時，Google 日曆和工作也會一併連結。"}},
    {u"이 빌드에는 구글 로그인이 설정되어 있지 않아요.",
     {u"Google sign-in is not set up for this build.",
      u"このビルドではGoogleログインが設定されていません。",
      u"這個版本未設定 Google 登入。",
      u"這個版本未設定 Google 登入。"}},
    {u"지금 맞추기",
     {u"Sync now",
      u"今すぐ同期",
      u"立即同步",
      u"立即同步"}},
    {u"로그아웃",
     {u"Sign out",
      u"ログアウト",
      u"登出",
      u"登出"}},
    {u"아이폰과 맞춰져 있어요",
     {u"In sync with the iPhone",
      u"iPhoneと同期しています",
      u"已與 iPhone 同步",
      u"已與 iPhone 同步"}},
    {u"맞추는 중…",
     {u"Syncing…",
      u"同期中…",
      u"同步中…",
      u"同步中…"}},
    {u"서버에 연결하지 못했어요. 잠시 뒤 다시 시도해요.",
     {u"Couldn't reach the server. Trying again shortly.",
      u"サーバーに接続できませんでした。しばらくしてから再試行します。",
      u"無法連線到伺服器，稍後會再試一次。",
      u"無法連接伺服器，稍後會再試一次。"}},
    {u"{name} 팀 초대를 받았어요. 참여 확인은 아직 준비 중이에요.",
     {u"You were invited to the team {name}. Joining from here is not ready yet.",
      u"{name} チームに招待されました。参加の確認はまだ準備中です。",
      u"你收到了 {name} 團隊的邀請。加入確認功能仍在準備中。",
      u"你收到了 {name} 團隊的邀請。加入確認功能仍在準備中。"}},
    {u"CalDAV 캘린더",
     {u"CalDAV calendars",
      u"CalDAVカレンダー",
      u"CalDAV 行事曆",
      u"CalDAV 日曆"}},
};
constexpr TranslationGroup kGroup2Rows{kGroup2};

// Team calendars (roles, network, invitations, members, leaving, recently deleted, news), team chat,
// search and agenda.
constexpr TranslationRow kGroup3[] = {
    {u"{date} \"{title}\"에 댓글: {text}",
     {u"Comment on {date} \"{title}\": {text}",
      u"{date}「{title}」にコメント：{text}",
      u"{date}「{title}」的留言：{text}",
      u"{date}「{title}」的留言：{text}"}},
    {u"나: {role} · 팀원 {n}명 · 지금 켜져 있음 {online}명",
     {u"Me: {role} · {n} members · {online} online now",
      u"自分：{role} · メンバー{n}人 · オンライン{online}人",
      u"我：{role} · 成員 {n} 人 · 目前在線 {online} 人",
      u"我：{role} · 成員 {n} 人 · 現在在線 {online} 人"}},
    {u"{name}님과 대화",
     {u"Chat with {name}",
      u"{name}さんとのチャット",
      u"與 {name} 聊天",
      u"與 {name} 聊天"}},
    {u"찾을 일정",
     {u"Search events",
      u"予定を検索",
      u"搜尋行程",
      u"搜尋日程"}},
    {u"제목이나 메모에 들어간 글자로 찾아요.",
     {u"Search by words in the title or note.",
      u"タイトルやメモに含まれる文字で検索します。",
      u"以標題或筆記中的文字搜尋。",
      u"以標題或筆記中的文字搜尋。"}},
    {u"찾는 일정이 없어요.",
     {u"No matching events.",
      u"該当する予定はありません。",
      u"找不到符合的行程。",
      u"找不到符合的日程。"}},
    {u"일정 목록",
     {u"Event list",
      u"予定リスト",
      u"行程清單",
      u"日程列表"}},
    {u"지난 30일도",
     {u"Include past 30 days",
      u"過去30日も",
      u"包含過去 30 天",
      u"包括過去 30 日"}},
    {u"앞으로 120일 동안 일정이 없어요.",
     {u"No events in the next 120 days.",
      u"今後120日間の予定はありません。",
      u"未來 120 天沒有行程。",
      u"未來 120 日沒有日程。"}},
    {u"그 밖에 {n}개",
     {u"{n} more",
      u"ほか{n}件",
      u"還有 {n} 個",
      u"還有 {n} 個"}},
};
constexpr TranslationGroup kGroup3Rows{kGroup3};

// Day memo and line tools, sharing, save targets, day timeline, new-entry dialog, carrying to notes,
// team chat picker, undo and update notices, header and tray, starts-in texts, memo syntax help,
// week count tabs, theme names.
constexpr TranslationRow kGroup4[] = {
    {u"닫기",
     {u"Close",
      u"閉じる",
      u"關閉",
      u"關閉"}},
    {u"매일",
     {u"Daily",
      u"毎日",
      u"每天",
      u"每日"}},
    {u"매주",
     {u"Weekly",
      u"毎週",
      u"每週",
      u"每星期"}},
    {u"매달",
     {u"Monthly",
      u"毎月",
      u"每月",
      u"每月"}},
    {u"매년",
     {u"Yearly",
      u"毎年",
      u"每年",
      u"每年"}},
    {u"{date} {time} 새 일정",
     {u"New event · {date} {time}",
      u"{date} {time} 新しい予定",
      u"{date} {time} 新行程",
      u"{date} {time} 新日程"}},
    {u"[{team}] {by}님이 {text}",
     {u"[{team}] {by}: {text}",
      u"[{team}] {by}さん: {text}",
      u"[{team}] {by}:{text}",
      u"[{team}] {by}:{text}"}},
    {u"어제",
     {u"Yesterday",
      u"昨日",
      u"昨天",
      u"昨日"}},
    {u"오늘",
     {u"Today",
      u"今日",
      u"今天",
      u"今日"}},
    {u"내일",
     {u"Tomorrow",
      u"明日",
      u"明天",
      u"明日"}},
    {u"일정 목록 (날짜순)",
     {u"Event list (by date)",
      u"予定リスト(日付順)",
      u"行程清單(依日期)",
      u"日程列表(按日期)"}},
    {u"일정 찾기",
     {u"Find events",
      u"予定を検索",
      u"搜尋行程",
      u"搜尋日程"}},
    {u"{h}시간 {m}분 뒤에 시작해요.",
     {u"Starts in {h} hr {m} min.",
      u"{h}時間{m}分後に始まります。",
      u"{h} 小時 {m} 分鐘後開始。",
      u"{h} 小時 {m} 分鐘後開始。"}},
    {u"{n}주",
     {u"{n}w",
      u"{n}週",
      u"{n}週",
      u"{n}週"}},
    {u"파스텔 글래스",
     {u"Pastel Glass",
      u"パステルグラス",
      u"粉彩玻璃",
      u"粉彩玻璃"}},
    {u"물 빠진 분홍빛 파스텔의 밝은 유리",
     {u"Bright glass in soft, faded pink pastels",
      u"淡いピンクのパステルの明るいガラス",
      u"淡粉色粉彩的明亮玻璃",
      u"淡粉色粉彩的明亮玻璃"}},
    {u"그래파이트 글래스",
     {u"Graphite Glass",
      u"グラファイトグラス",
      u"石墨玻璃",
      u"石墨玻璃"}},
    {u"차분한 어두운 유리",
     {u"Calm dark glass",
      u"落ち着いた暗いガラス",
      u"沉穩的深色玻璃",
      u"沉穩的深色玻璃"}},
    {u"미스트 클래식",
     {u"Mist Classic",
      u"ミストクラシック",
      u"霧色經典",
      u"霧色經典"}},
    {u"물 빠진 파스텔톤의 맑은 밝은 화면",
     {u"A clear, bright screen in soft pastel tones",
      u"淡いパステル調の澄んだ明るい画面",
      u"淡雅粉彩色調的清爽明亮畫面",
      u"淡雅粉彩色調的清爽明亮畫面"}},
    {u"포레스트 클래식",
     {u"Forest Classic",
      u"フォレストクラシック",
      u"森林經典",
      u"森林經典"}},
    {u"다이어리",
     {u"Diary",
      u"ダイアリー",
      u"手帳",
      u"手帳"}},
    {u"다이어리 밤",
     {u"Diary Night",
      u"ダイアリー・ナイト",
      u"手帳夜色",
      u"手帳夜色"}},
    {u"아이콘처럼 민트 바탕에 크림색 종이",
     {u"Mint background with cream paper, like the icon",
      u"アイコンのようなミントの背景にクリーム色の紙",
      u"像圖示一樣的薄荷色背景配奶油色紙張",
      u"好似圖示一樣的薄荷色背景配奶油色紙張"}},
    {u"다이어리 표지의 짙은 청록",
     {u"The deep teal of a diary cover",
      u"手帳の表紙のような深い青緑",
      u"手帳封面般的深青綠色",
      u"手帳封面般的深青綠色"}},
    {u"짙은 숲빛의 차분한 어두운 화면",
     {u"A calm dark screen in deep forest green",
      u"深い森の色の落ち着いた暗い画面",
      u"深林綠的沉穩深色畫面",
      u"深林綠的沉穩深色畫面"}},
};
constexpr TranslationGroup kGroup4Rows{kGroup4};

// Linked calendar providers, CalDAV and Google errors, Google sign-in, subscribed feeds, phone
// calendar access, who edited an entry, stored sign-in details.
constexpr TranslationRow kGroup5[] = {
    {u"티보메르",
     {u"Tivomer",
      u"Tivomer",
      u"Tivomer",
      u"Tivomer"}},
    {u"캘린더 파일의 글자를 읽지 못했어요 (UTF-8이 아니에요).",
     {u"Couldn't read the calendar file's text (it isn't UTF-8).",
      u"カレンダーファイルの文字を読めませんでした（UTF-8ではありません）。",
      u"無法讀取行事曆檔案的文字（不是 UTF-8）。",
      u"無法讀取日曆檔案的文字（不是 UTF-8）。"}},
    {u"받은 캘린더를 이 PC에 저장하지 못했어요.",
     {u"Couldn't save the downloaded calendar on this PC.",
      u"取得したカレンダーをこのPCに保存できませんでした。",
      u"無法將下載的行事曆儲存在這台電腦上。",
      u"無法將下載的日曆儲存在這部電腦上。"}},
    {u"캘린더 파일이 너무 커서 받지 않았어요 ({size}MB까지 받아요).",
     {u"The calendar file is too large, so it wasn't downloaded (up to {size} MB).",
      u"カレンダーファイルが大きすぎるため取得しませんでした（{size}MBまで）。",
      u"行事曆檔案太大，因此沒有下載（最多 {size}MB）。",
      u"日曆檔案太大，因此沒有下載（最多 {size}MB）。"}},
    {u"구독 정보가 잘못됐어요. 구독을 끊고 다시 넣어 주세요.",
     {u"This subscription's details are invalid. Unsubscribe and add it again.",
      u"購読の情報が正しくありません。購読を解除してもう一度追加してください。",
      u"訂閱資訊有誤。請取消訂閱後再重新加入。",
      u"訂閱資料有誤。請取消訂閱後再重新加入。"}},
    {u"고친 사람: {name} · {time}",
     {u"Edited by {name} · {time}",
      u"変更した人: {name} · {time}",
      u"修改者：{name} · {time}",
      u"修改者：{name} · {time}"}},
    {u"{source} · 고친 사람: {by}",
     {u"{source} · Edited by {by}",
      u"{source} · 変更した人: {by}",
      u"{source} · 修改者：{by}",
      u"{source} · 修改者：{by}"}},
    {u"일정 없음",
     {u"No events",
      u"予定なし",
      u"沒有行程",
      u"沒有日程"}},
};
constexpr TranslationGroup kGroup5Rows{kGroup5};
constexpr TranslationGroup kGroups[] = {kGroup1Rows, kGroup2Rows, kGroup3Rows, kGroup4Rows, kGroup5Rows};

constexpr const char* kFormNames[] = {"English", "Japanese", "Taiwan Chinese", "Hong Kong Chinese"};

QString quoted(QStringView text)
{
    QString shown = text.toString();
    shown.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + shown + u'"';
}

QStringList sortedPlaceholders(QStringView text)
{
    QStringList names = placeholdersOf(text);
    std::sort(names.begin(), names.end());
    return names;
}

QString shownPlaceholders(const QStringList& names)
{
    if (names.isEmpty())
        return QStringLiteral("none");
    return u'{' + names.join(QStringLiteral("} {")) + u'}';
}

} // namespace

std::span<const TranslationGroup> translationGroups()
{
    return kGroups;
}

Result<void> checkTranslationTable(std::span<const TranslationGroup> groups)
{
    QHash<QStringView, int> groupOf;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const int group = int(g) + 1;
        for (const TranslationRow& row : groups[g]) {
            if (row.source.isEmpty())
                return Failure{
                    QStringLiteral("translation table: group %1 has a row with an empty source text")
                        .arg(group)};
            if (const auto earlier = groupOf.constFind(row.source); earlier != groupOf.constEnd()) {
                return Failure{
                    QStringLiteral("translation table: the source text %1 occurs twice (groups %2 and %3)")
                        .arg(quoted(row.source))
                        .arg(*earlier)
                        .arg(group)};
            }
            groupOf.insert(row.source, group);
            const QStringList expected = sortedPlaceholders(row.source);
            for (std::size_t f = 0; f < row.forms.size(); ++f) {
                const QStringView form = row.forms[f];
                if (form.isEmpty()) {
                    return Failure{QStringLiteral("translation table: the %1 form of %2 is empty")
                                       .arg(QLatin1String(kFormNames[f]), quoted(row.source))};
                }
                const QStringList found = sortedPlaceholders(form);
                if (found != expected) {
                    return Failure{
                        QStringLiteral("translation table: the %1 form %2 of %3 carries the placeholders %4, "
                                       "its source %5")
                            .arg(QLatin1String(kFormNames[f]), quoted(form), quoted(row.source),
                                 shownPlaceholders(found), shownPlaceholders(expected))};
                }
            }
        }
    }
    return {};
}

TranslationTable buildTranslationTable(std::span<const TranslationGroup> groups)
{
    if (const Result<void> checked = checkTranslationTable(groups); !checked)
        qFatal("%s", qUtf8Printable(checked.error()));
    TranslationTable table;
    for (const TranslationGroup& group : groups) {
        for (const TranslationRow& row : group) {
            TranslationForms forms;
            for (std::size_t f = 0; f < forms.size(); ++f)
                forms[f] = row.forms[f].toString();
            table.insert(row.source.toString(), std::move(forms));
        }
    }
    return table;
}

const TranslationTable& translations()
{
    static const TranslationTable table = buildTranslationTable(translationGroups());
    return table;
}

} // namespace tivomer
