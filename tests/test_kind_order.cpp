// The order of a family's kinds carries no meaning: a copy of the family
// with its kinds reversed is answered byte for byte as the family itself,
// and the window picks the same kinds from it.
#include <QString>
#include <QtTest>
#include <string>
#include <vector>

#include "agent_core.h"
#include "card_family.h"
#include "cash_family.h"
#include "cp949.h"
#include "etc_family.h"
#include "families.h"
#include "layout.h"
#include "point_family.h"
#include "test_main.h"
#include "transactions/compose.h"

Q_DECLARE_METATYPE(const vpos::Family *)

namespace {

const vagent::Stamp kNow{2024, 5, 17, 9, 30, 15};

// The family's kinds in reverse order, each cancel pointing at the copy of
// the kind it reverses.
class ReversedFamily {
  public:
    explicit ReversedFamily(const vpos::Family &family)
        : kinds_(family.kinds.rbegin(), family.kinds.rend())
    {
        for (vpos::Kind &kind : kinds_)
            if (kind.reverses) kind.reverses = &Named(kind.reverses->name);
        family_ = {family.word, kinds_};
    }

    const vpos::Family &Family() const { return family_; }
    const vpos::Kind &Named(std::string_view name) const
    {
        for (const vpos::Kind &kind : kinds_)
            if (kind.name == name) return kind;
        qFatal("no kind %.*s", int(name.size()), name.data());
    }

  private:
    std::vector<vpos::Kind> kinds_;
    vpos::Family family_;
};

std::string Body(const vpos::Kind &kind, const vpos::FieldValues &values)
{
    return vpos::ComposeRequest(kind, "PCR0000001", values);
}

std::string RowOf(const vpos::Kind &kind, const std::string &response, std::string_view id)
{
    const auto row = vpos::FindRow(*kind.response, id);
    if (!row) return {};
    return response.substr(std::size_t(row->offset), std::size_t(row->length));
}

// The family's approvals in table order, then the cancel of each, latest
// first and twice, as the given table answers them; result codes too.
struct Run {
    std::vector<std::string> responses;
    QStringList results;
};

Run Exchange(const vpos::Family &family, const std::vector<std::string_view> &order,
             const std::function<const vpos::Kind &(std::string_view)> &named)
{
    vagent::AgentState state;
    Run run;
    auto answer = [&](const vpos::Kind &kind, const std::string &body) {
        run.responses.push_back(vagent::AnswerKind(state, kind, body, kNow));
        run.results << QString::fromStdString(
            std::string(vagent::ResultCodeOf(run.responses.back())));
        return run.responses.back();
    };
    struct Granted {
        const vpos::Kind *cancel;
        std::string number;
    };
    std::vector<Granted> granted;
    for (const std::string_view name : order) {
        const vpos::Kind &kind = named(name);
        if (kind.reverses) continue;
        // Earning first leaves points for use and discount to spend.
        const std::string amount = kind.operation == vpos::Operation::Earn ? "5000" : "100";
        const std::string response = answer(kind, Body(kind, {{"amount", amount}}));
        for (const vpos::Kind &other : family.kinds)
            if (other.reverses && other.reverses->name == kind.name)
                granted.push_back({&named(other.name), RowOf(kind, response, "authnum")});
    }
    for (auto it = granted.rbegin(); it != granted.rend(); ++it) {
        const vpos::FieldValues values{{"authnum", it->number}, {"authdate", kNow.Yymmdd()}};
        answer(*it->cancel, Body(*it->cancel, values));
        answer(*it->cancel, Body(*it->cancel, values));
    }
    return run;
}

}  // namespace

class KindOrderTest : public QObject {
    Q_OBJECT

  private slots:
    void agentAnswersAlike_data()
    {
        QTest::addColumn<const vpos::Family *>("family");
        QTest::addColumn<QStringList>("results");
        const QString ok = QStringLiteral("0000");
        const QString again = QString::fromStdString(std::string(vagent::kCodeAlreadyCancelled));
        QTest::newRow("card") << &vpos::card::kFamily << QStringList{ok, ok, again};
        QTest::newRow("cash") << &vpos::cash::kFamily << QStringList{ok, ok, again};
        // Five approvals, then three cancels, each refused the second time.
        QTest::newRow("point") << &vpos::point::kFamily
                               << QStringList{ok, ok, ok, ok, ok, ok, again, ok, again, ok, again};
        QTest::newRow("etc") << &vpos::etc::kFamily << QStringList{ok, ok, ok, ok, ok, ok};
    }

    // The same requests, in the family's own order, get the same bytes from
    // the table and from its reversed copy.
    void agentAnswersAlike()
    {
        QFETCH(const vpos::Family *, family);
        QFETCH(QStringList, results);
        const ReversedFamily reversed(*family);
        QCOMPARE_NE(reversed.Family().kinds.front().name, family->kinds.front().name);

        std::vector<std::string_view> order;
        for (const vpos::Kind &kind : family->kinds) order.push_back(kind.name);
        const auto own = [&](std::string_view name) -> const vpos::Kind & {
            return *vpos::FindKind(name);
        };
        const auto copy = [&](std::string_view name) -> const vpos::Kind & {
            return reversed.Named(name);
        };
        const Run expected = Exchange(*family, order, own);
        const Run actual = Exchange(reversed.Family(), order, copy);
        QCOMPARE(expected.results, results);
        QCOMPARE(actual.results, expected.results);
        QCOMPARE(actual.responses, expected.responses);
    }

    // The agent's own words for each kind, as the window's captions read:
    // they come from the agent's table, so renaming a button changes none.
    void answerWords_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("text");
        const auto add = [](const char *kind, const char *row, const char *text) {
            QTest::newRow(kind) << QString::fromUtf8(kind) << QString::fromUtf8(row)
                                << QString::fromUtf8(text);
        };
        add("ic-init", "etc", "초기화 완료");
        add("ic-keydown", "etc", "상호인증 완료");
        add("ic-integrity", "etc", "무결성검사 완료");
        add("ic-status", "etc", "상태확인 완료");
        add("ic-settime", "etc", "시간설정 완료 2405170930");
        add("point-earn", "message1", "적립 완료");
        add("point-use", "message1", "사용 완료");
        add("point-discount", "message1", "할인 완료");
        add("point-inquiry", "message1", "조회 완료");
        add("point-ecoupon", "message1", "쿠폰 승인");
        // A cancel with no approval behind it names what it cancels.
        add("point-earn-cancel", "message2", "적립취소");
        add("point-use-cancel", "message2", "사용취소");
        add("point-discount-cancel", "message2", "할인취소");
    }

    void answerWords()
    {
        QFETCH(QString, kind);
        QFETCH(QString, row);
        QFETCH(QString, text);
        vagent::AgentState state;
        // Points to spend first.
        const vpos::Kind &earn = *vpos::FindKind("point-earn");
        vagent::Answer(state, Body(earn, {{"amount", "50000"}}),
                       kNow);
        const vpos::Kind &asked = *vpos::FindKind(kind.toStdString());
        const std::string response = vagent::Answer(
            state, Body(asked, {{"amount", "100"}}), kNow);
        const auto bytes = RowOf(asked, response, row.toStdString());
        const auto words = vpos::Cp949ToUtf8Strict(bytes);
        QVERIFY(words);
        QCOMPARE(QString::fromStdString(*words).trimmed(), text);
    }

    // The window's options and buttons pick their kinds by what they do.
    void windowPicksAlike()
    {
        using vpos::Operation;
        const ReversedFamily point(vpos::point::kFamily);
        for (const Operation operation : {Operation::Earn, Operation::Use, Operation::Discount}) {
            QCOMPARE(vpos::KindDoing(point.Family(), operation).name,
                     vpos::KindDoing(vpos::point::kFamily, operation).name);
            QCOMPARE(vpos::CancelOf(point.Family(), operation).name,
                     vpos::CancelOf(vpos::point::kFamily, operation).name);
        }
        QVERIFY(vpos::CancelsAreSound(point.Family()));
        const ReversedFamily etc(vpos::etc::kFamily);
        QCOMPARE(vpos::KindDoing(etc.Family(), Operation::ReaderSetTime).name, "ic-settime");
        QCOMPARE(vpos::KindDoing(etc.Family(), Operation::Download).name, "download");
    }
};

VPOS_TEST_GUILESS_MAIN(KindOrderTest)
#include "test_kind_order.moc"
