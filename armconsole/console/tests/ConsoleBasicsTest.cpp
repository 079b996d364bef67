// The key table, the board-panel layout and the host identity.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "armconsole/console/BoardPanel.h"
#include "armconsole/console/HostIdentity.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/tui/Screen.h"

namespace {

// A concrete handler that refuses every event, used to inspect the key entries it inherits.
class Handler : public logger::IKeyHandler {
 public:
  bool handleKey(tui::Event) override { return false; }
};

TEST(IKeyHandler, CarriesTheFourteenChordsInTableOrder) {
  // The byte that follows ESC in each chord, index for index with the names below. Both arrays
  // must have kKeyCount entries, or the loop would read past their ends.
  const char expectedSecond[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x10, 0x0e, 0x73};
  const char* expectedNames[] = {"keyAltCtrlA", "keyAltCtrlB", "keyAltCtrlC", "keyAltCtrlD", "keyAltCtrlE",
                                 "keyAltCtrlF", "keyAltCtrlG", "keyAltCtrlH", "keyAltCtrlI", "keyAltCtrlJ",
                                 "keyAltCtrlK", "keyAltCtrlP", "keyAltCtrlN", "keyAltS"};
  Handler h;
  for (size_t i = 0; i < logger::IKeyHandler::kKeyCount; ++i) {
    SCOPED_TRACE(i);
    const std::string bytes = std::string("\x1b") + expectedSecond[i];
    EXPECT_STREQ(logger::IKeyHandler::kKeyTable[i].name, expectedNames[i]);
    EXPECT_EQ(h.key(i), tui::Event::Special(bytes));
    EXPECT_EQ(h.key(i).input(), bytes);
    // Handlers that accept character events only, such as the tool and pendant panels, therefore
    // let these chords pass.
    EXPECT_FALSE(h.key(i).is_character());
  }
  EXPECT_EQ(h.keyAltCtrlP.input(), "\x1b\x10");
  EXPECT_EQ(h.keyAltCtrlN.input(), "\x1b\x0e");
  EXPECT_EQ(h.keyAltS.input(), "\x1bs");
  // With fourteen entries the last index is 13, so 14 is the first one out of range.
  EXPECT_THROW(h.key(14), std::out_of_range);
  // Each object holds its own entries.
  Handler other = h;
  // A copy that kept pointers into h would return the address of h's member here and fail.
  EXPECT_EQ(&other.key(3), &other.keyAltCtrlD);
  EXPECT_NE(&other.keyAltCtrlD, &h.keyAltCtrlD);
}

TEST(BoardPanel, CentredLinesInOneColourAndAFixedWidth) {
  EXPECT_EQ(logger::formatPanelLine("Mode: %s %d", "RUNNING", 7), "Mode: RUNNING 7");
  EXPECT_EQ(logger::formatPanelLine("%s", std::string(200, 'x').c_str()), std::string(127, 'x'))
      << "the 128-byte line keeps 127 characters";

  tui::VirtualScreen grid(14, 3);
  // The bar placed right after the panel shows where the panel ends: it must land in column 10
  // whatever the text's length.
  tui::render(grid, tui::hbox({logger::boardPanel({"Tool", "12.5 V"}, tui::Color::GreenLight, 10), tui::text("|")}));
  // "Tool" leaves 6 of the 10 columns free, 3 on each side; the bar and 3 blank columns fill the
  // grid's 14.
  EXPECT_EQ(grid.rowText(0), "   Tool   |   ");
  // "12.5 V" leaves 4 columns, 2 on each side. The bar is one row high, so column 10 is blank
  // here.
  EXPECT_EQ(grid.rowText(1), "  12.5 V      ");
  // The colour covers the padding too, over all ten columns, and stops at the panel's edge.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(grid.at(x, 1).foreground, tui::Color::GreenLight) << x;
  EXPECT_EQ(grid.at(10, 1).foreground, tui::Color::Default);

  // A line wider than the panel is cut at the panel's edge.
  tui::VirtualScreen narrow(8, 1);
  tui::render(narrow, tui::hbox({logger::boardPanel({"abcdefgh"}, tui::Color::Cyan, 5), tui::text("|")}));
  // Five of the eight letters fit; the bar still stands in column 5, so the long line did not
  // widen the panel.
  EXPECT_EQ(narrow.rowText(0), "abcde|  ");
}

TEST(HostIdentity, HostNameAndInterfaceAddresses) {
  char name[1024] = {};
  // One byte less than the buffer is offered, so the zero fill leaves a terminator even after a
  // name of full length.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(logger::getHostName(), std::string(name));
  // This needs a host whose loopback interface is called "lo" and has the usual address.
  EXPECT_EQ(logger::getInterfaceAddress("lo"), "127.0.0.1");
  EXPECT_EQ(logger::getInterfaceAddress("no-such-if0"), "No IP");
  EXPECT_EQ(logger::getInterfaceAddress(""), "No IP");
}

TEST(HostIdentity, TheLastIPv4AddressOfTheNamedInterfaceWins) {
  // A hand-made interface list: "v6only" has only an IPv6 address, "eth0"
  // two IPv4 addresses, an IPv6 one and an entry without an address.
  sockaddr_in a{}, b{};
  a.sin_family = b.sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.0.0.5", &a.sin_addr);
  ::inet_pton(AF_INET, "192.0.2.7", &b.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "fd00::1", &v6.sin6_addr);
  char v6only[] = "v6only", eth0[] = "eth0", eth00[] = "eth00";
  ifaddrs e[6] = {};
  // Fills entry i and chains it to the next one; entry 5 ends the list with a null pointer.
  auto link = [&](int i, char* n, sockaddr* addr) {
    e[i].ifa_name = n;
    e[i].ifa_addr = addr;
    e[i].ifa_next = i + 1 < 6 ? &e[i + 1] : nullptr;
  };
  link(0, v6only, reinterpret_cast<sockaddr*>(&v6));
  link(1, eth0, reinterpret_cast<sockaddr*>(&a));
  // An entry may carry no address at all, so the lookup must test the pointer before reading the
  // family.
  link(2, eth0, nullptr);
  link(3, eth0, reinterpret_cast<sockaddr*>(&v6));
  link(4, eth0, reinterpret_cast<sockaddr*>(&b));
  link(5, eth00, reinterpret_cast<sockaddr*>(&a));
  EXPECT_EQ(logger::getInterfaceAddress("eth0", e), "192.0.2.7");
  EXPECT_EQ(logger::getInterfaceAddress("v6only", e), "No IP");
  EXPECT_EQ(logger::getInterfaceAddress("eth", e), "No IP") << "the name must match exactly";
  // A null list is simply an empty one and gives the same answer as an unknown name.
  EXPECT_EQ(logger::getInterfaceAddress("eth0", nullptr), "No IP");
}

}  // namespace
