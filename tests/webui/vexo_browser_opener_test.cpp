#include "webui/vexo_browser_opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/vexo_user_data.h"
#include "libs/runtime/qo_sink_stream.h"
#include "runtime/qo_capture_sink.h"
#include "support/fake_connected_state.h"
#include "support/fake_url_opener.h"

namespace {

using Arguments = std::vector<std::string>;

const std::string kLocal = "http://127.0.0.1:9293/";
const std::string kRegistration = vexoRegistrationPage();

struct AddressCase {
  const char* page;
  const char* serial;
  const char* site;
  bool registration;
  std::string address;
};

// The arguments in their order, each only when given, each value percent-encoded.
TEST(VexoBrowserOpenerTest, BuildsAddressesWithEncodedValues) {
  const AddressCase cases[] = {
      {nullptr, nullptr, nullptr, false, kLocal},
      {nullptr, nullptr, nullptr, true, kRegistration},
      {"b", "c", "a", false, kLocal + "?site=a&page=b&sn=c"},
      {"b", "c", "a", true, kRegistration + "?site=a&page=b&sn=c"},
      {nullptr, "AB12cd", nullptr, false, kLocal + "?sn=AB12cd"},
      {"register.html", nullptr, nullptr, true, kRegistration + "?page=register.html"},
      {nullptr, "AB12", "MY ZINDLE", false, kLocal + "?site=MY%20ZINDLE&sn=AB12"},
      {nullptr, "1&sn=2", "a&page=evil", false, kLocal + "?site=a%26page%3Devil&sn=1%26sn%3D2"},
      {nullptr, "x#frag", "what?", false, kLocal + "?site=what%3F&sn=x%23frag"},
      {nullptr, "%41", "+/\\", false, kLocal + "?site=%2B%2F%5C&sn=%2541"},
      {nullptr, nullptr, "Zündel\xE2\x82\xAC", false, kLocal + "?site=Z%C3%BCndel%E2%82%AC"},
      {nullptr, "\r\n", "\x01\x7F", false, kLocal + "?site=%01%7F&sn=%0D%0A"},
      {nullptr, "-_.~", "", false, kLocal + "?site=&sn=-_.~"},
  };
  for (const AddressCase& c : cases) {
    EXPECT_STREQ(buildWebUiUrl(c.page, c.serial, c.site, c.registration).text(), c.address.c_str())
        << (c.site == nullptr ? "(no site)" : c.site);
  }
}

// What one opening did: the line on qoErr, and the address the opener was given.
struct Opened {
  std::string line;
  Arguments arguments;
};

template <typename Open>
Opened openWith(bool connected, Open open) {
  ConnectedState state(connected);
  FakeUrlOpener opener;
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  open();
  EXPECT_TRUE(opener.waitUntilReaped());
  std::vector<FakeUrlOpener::Call> calls = opener.calls();
  EXPECT_EQ(calls.size(), 1u);
  return {err.text(), calls.empty() ? Arguments{} : calls[0].arguments};
}

enum class Record { kNone, kNeverOffered, kOfferedLongAgo, kOfferedRecently, kRefused };

struct OfferCase {
  const char* name;
  Record record;
  bool connected;
  std::string address;
  bool offeredNow;  // regOfferedOn became now
};

const std::string kDrive = "?site=BLUE%20%26%20GOLD&sn=SN%231";
const std::string kOffer = "?site=BLUE%20%26%20GOLD&page=register.html&sn=SN%231";

const OfferCase kOfferCases[] = {
    {"no record, connected", Record::kNone, true, kRegistration, false},
    {"no record, offline", Record::kNone, false, kLocal, false},
    {"never offered, connected", Record::kNeverOffered, true, kRegistration + kOffer, true},
    {"offered four days ago, connected", Record::kOfferedLongAgo, true, kRegistration + kOffer, true},
    {"due, offline", Record::kNeverOffered, false, kLocal + kDrive, false},
    {"offered an hour ago, connected", Record::kOfferedRecently, true, kRegistration + kDrive, false},
    {"offered an hour ago, offline", Record::kOfferedRecently, false, kLocal + kDrive, false},
    {"refused, connected", Record::kRefused, true, kRegistration + kDrive, false},
    {"refused, offline", Record::kRefused, false, kLocal + kDrive, false},
};

std::unique_ptr<BotInfo> recordFor(Record kind, QoTime offeredOn) {
  if (kind == Record::kNone) {
    return nullptr;
  }
  auto bot = std::make_unique<BotInfo>(QoSymbol("SN#1"), QoSymbol("BLUE & GOLD"));
  bot->setRegOfferedOn(offeredOn);
  if (kind == Record::kRefused) {
    bot->setFlags(BotInfo::kRegRefused);
  }
  return bot;
}

QoTime offeredOnFor(Record kind) {
  QoTime time;
  if (kind == Record::kOfferedLongAgo) {
    time.setNow(-4 * 86400);
  } else if (kind == Record::kOfferedRecently) {
    time.setNow(-3600);
  }
  return time;
}

// The offer rules over the record's flags and date and the connected state; the
// address the opener gets is the one the line shows, hostile label and all.
TEST(VexoBrowserOpenerTest, OpenWebUiFollowsTheOfferRules) {
  for (const OfferCase& c : kOfferCases) {
    SCOPED_TRACE(c.name);
    QoTime offeredOn = offeredOnFor(c.record);
    std::unique_ptr<BotInfo> bot = recordFor(c.record, offeredOn);
    QoTime before;
    before.setNow();
    Opened opened = openWith(c.connected, [&] { openWebUi(bot.get()); });
    EXPECT_EQ(opened.line, "WebUI opening: " + c.address + "\n");
    EXPECT_EQ(opened.arguments, Arguments{c.address});
    if (bot == nullptr) {
      continue;
    }
    if (c.offeredNow) {
      EXPECT_GE(bot->regOfferedOn(), before);
    } else {
      EXPECT_EQ(bot->regOfferedOn(), offeredOn);
    }
  }
}

// Once offered, the next opening within three days shows the drive's own page.
TEST(VexoBrowserOpenerTest, AnOfferIsNotRepeatedAtOnce) {
  BotInfo bot(QoSymbol("SN#1"), QoSymbol("BLUE & GOLD"));
  EXPECT_EQ(openWith(true, [&] { openWebUi(&bot); }).arguments, Arguments{kRegistration + kOffer});
  EXPECT_EQ(openWith(true, [&] { openWebUi(&bot); }).arguments, Arguments{kRegistration + kDrive});
}

// One inserted drive gives its page (never the offer); none or several the bare one.
TEST(VexoBrowserOpenerTest, TrayOpensTheOnlyDrivesPageOrTheBareOne) {
  BotInfo first(QoSymbol("SN#1"), QoSymbol("BLUE & GOLD"));
  BotInfo second(QoSymbol("SN2"), QoSymbol("RED"));
  QoVector<BotInfo*> inserted;
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "offline");
    const std::string& base = connected ? kRegistration : kLocal;
    inserted.clear();
    Opened none = openWith(connected, [&] { openWebUiFromTray(inserted); });
    EXPECT_EQ(none.line, "WebUI from tray opening: " + base + "\n");
    EXPECT_EQ(none.arguments, Arguments{base});
    inserted.push_back(&first);
    Opened one = openWith(connected, [&] { openWebUiFromTray(inserted); });
    EXPECT_EQ(one.line, "WebUI from tray opening: " + base + kDrive + "\n");
    EXPECT_EQ(one.arguments, Arguments{base + kDrive});
    inserted.push_back(&second);
    EXPECT_EQ(openWith(connected, [&] { openWebUiFromTray(inserted); }).arguments, Arguments{base});
  }
  EXPECT_EQ(first.regOfferedOn(), QoTime());
}

// An address that is not a web address is not handed on, and says so.
TEST(VexoBrowserOpenerTest, OpenUrlRefusesOtherSchemesWithALine) {
  FakeUrlOpener opener;
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  openUrl("file:///etc/passwd");
  openUrl("javascript:alert(1)\n");
  EXPECT_TRUE(opener.waitUntilReaped());
  EXPECT_TRUE(opener.calls().empty());
  EXPECT_EQ(err.text(),
            "Not opening \"file:///etc/passwd\": only http and https addresses are opened\n"
            "Not opening \"javascript:alert(1)\\n\": only http and https addresses are opened\n");
}

}  // namespace
