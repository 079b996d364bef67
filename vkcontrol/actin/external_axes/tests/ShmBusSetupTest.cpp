// The shared-memory bus's set-up: the built-in layout document (checked by
// an outside XML parser too), the channel factory and its refusals,
// configure and save, and the owner, mode and header checks of the objects
// it attaches to.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/actin/EcErrors.h"
#include "vkcontrol/actin/external_axes/SimulatedExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/XmlShmDataChannelFactory.h"
#include "vkcontrol/actin/external_axes/tests/BusTestSupport.h"

namespace {

using actin::ExternalAxesBus;
using actin::external_axes::IShmDataChannelFactory;
using actin::external_axes::kBuiltinBusLayout;
using actin::external_axes::RealExternalAxesBusImpl;
using actin::external_axes::ShmDataChannel;
using actin::external_axes::XmlShmDataChannelFactory;
using bus_test::BusNames;
using bus_test::homeFile;
using bus_test::shmExists;
using bus_test::takeLines;
using bus_test::uniqueName;
using bus_test::writeFile;
using kit_test::replaced;
using kit_test::replacedAll;
using kit_test::ScopedUnlink;
namespace busex = actin::external_axes::exception;

// The common base text for the tests here. Each broken or altered layout is a changed copy of it,
// so one case can't affect the next.
const std::string kDoc(kBuiltinBusLayout);

// Removes the whole element whose opening tag is on the line holding
// `marker`, up to and including the line of its closing tag.
std::string withoutElement(const std::string& doc, const std::string& marker) {
  // The first occurrence counts, so the marker has to pick out one element. `path="element-5"`
  // does: the inputs run from element-0 to element-5, the outputs only to element-2.
  const auto at = doc.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  // If no newline comes before the marker, rfind gives npos and the +1 wraps it to 0, which is the
  // start of the text.
  const auto lineStart = doc.rfind('\n', at) + 1;
  const auto nameStart = doc.find('<', lineStart) + 1;
  // The tag name ends at a space when attributes follow and at `>` when there are none. For
  // `<key>` it is `key`, and the closing text looked for is `</key>` plus its newline.
  const auto nameEnd = doc.find_first_of(" >", nameStart);
  const std::string closing = "</" + doc.substr(nameStart, nameEnd - nameStart) + ">\n";
  // The search takes the first closing tag of that name after the marker, so the element must not
  // hold a nested element of the same name. The newline is part of the match, so no empty line
  // stays behind.
  const auto end = doc.find(closing, at) + closing.size();
  return doc.substr(0, lineStart) + doc.substr(end);
}

// The output of a command, or empty when it failed.
std::string run(const std::string& command) {
  // Only standard output is collected. What the command writes to standard error goes to the
  // test's own, where it helps to explain an empty result.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  // The count from fread is passed on to append, so a short last block adds just the bytes that
  // were read and nothing left over from the block before.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  // pclose gives the command's wait status, and 0 means a normal exit with code 0. Partial output
  // of a command that failed later is dropped, so a caller can't compare half a summary.
  return ::pclose(p) == 0 ? out : std::string();
}

// Turns a refusal into a string that can be compared with EXPECT_EQ. Only the factory's own
// exception type is caught; another type leaves the function and fails the test. A channel that
// does get created is destroyed at once, as nothing holds the result.
std::string expectTheExceptionText(IShmDataChannelFactory& factory, const std::string& segment) {
  try {
    factory.createChannel(segment);
  } catch (const IShmDataChannelFactory::Exception& e) {
    return e.what();
  }
  // Differs from the expected texts, so an unexpected success shows up as a readable mismatch.
  return "(no exception)";
}

// ---- the built-in document ----------------------------------------------------

TEST(BuiltinBusLayout, HasItsFixedShapeAndIsTheKitTestsLayout) {
  // Exact numbers, so an edit of the built-in text has to be made together with these checks and
  // with the line counts per part below.
  EXPECT_EQ(kDoc.size(), 9420u);
  EXPECT_EQ(std::count(kDoc.begin(), kDoc.end(), '\n'), 213);
  EXPECT_EQ(kDoc.back(), '\n');
  // With 0 as the last allowed position, rfind only tests whether the text starts with `<?xml`; it
  // does not search further in.
  EXPECT_EQ(kDoc.rfind("<?xml", 0), std::string::npos);
  // Lines per part: the root's two, then its three children.
  std::vector<std::string> lines;
  // Splits at the newlines without keeping them. The text ends with a newline, so after the last
  // line `at` equals the size and the loop stops without adding an empty line.
  for (std::size_t at = 0; at < kDoc.size();) {
    const auto eol = kDoc.find('\n', at);
    lines.push_back(kDoc.substr(at, eol - at));
    at = eol + 1;
  }
  // Counts the lines of a part, its opening and closing lines included. Whole lines are compared,
  // so the indented `dataStoreElements` nested further in don't match and the outer element is the
  // one measured.
  const auto span = [&](const std::string& open, const std::string& close) {
    const auto first = std::find(lines.begin(), lines.end(), open);
    const auto last = std::find(first, lines.end(), close);
    return last - first + 1;
  };
  // The three parts add up to the total above: 64 + 79 + 68 = 211, and the root's opening and
  // closing lines make 213.
  EXPECT_EQ(span("<dataStoreElements>", "</dataStoreElements>"), 64);
  EXPECT_EQ(span("<sharedMemorySegment>", "</sharedMemorySegment>"), 79);
  EXPECT_EQ(span("<dataTransferConfigMap>", "</dataTransferConfigMap>"), 68);
  EXPECT_EQ(lines.back(), "</EcGeneralSharedMemoryLayer>");
  // The seven root attributes in their order, on the raw first line (an XML
  // parser takes the first for a namespace declaration).
  EXPECT_EQ(lines.front(),
            "<EcGeneralSharedMemoryLayer xmlns:xi=\"http://www.w3.org/2001/XInclude\" logTag=\"shm\" "
            "path=\"external_axes\" sendCallbackId=\"SEND\" receiveCallbackId=\"RECEIVE\" "
            "sharedMemorySegmentName=\"external_axes_bus\" resetSegmentOnConnect=\"0\">");
  EXPECT_EQ(std::count(kDoc.begin(), kDoc.end(), '\t'), 0);
  EXPECT_EQ(kit_test::busLayout(), kDoc);  // the kit's tests use the same text
}

// The script prints one line per element and the test builds the same lines from two tables.
// Because a parser other than the bus's own does the reading, the document is shown to be plain
// XML and not just something the bus's loader accepts.
TEST(BuiltinBusLayout, AnOutsideXmlParserFindsTheGroupsElementsAndTransfers) {
  const std::string path = writeFile("builtin.xml", kDoc);
  const std::string script = homeFile("summary.py");
  // A raw string, so the quotes of the Python code need no escapes. The script's line breaks and
  // indentation are part of its syntax and must stay as they are.
  writeFile("summary.py", R"PY(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print("root", root.tag, " ".join(k + "=" + v for k, v in root.attrib.items()))
for config in root.find("dataStoreElements"):
    for e in config.find("dataStoreElements"):
        print("store", config.get("path"), e.tag, e.find("key").text, e.find("value/group").text, e.get("logTag"))
for g in root.find("sharedMemorySegment"):
    for e in g.find("dataStoreConfig/dataStoreElements"):
        print("segment", g.find("key").text, e.tag, e.find("key").text, e.find("maxBytes").text,
              e.find("value/group").text, e.get("logTag"))
for t in root.find("dataTransferConfigMap"):
    value = t.find("value")
    for lst in value:
        for e in lst.find("transferElements"):
            ref = e.find("dataElementReference")
            print("transfer", t.find("key").text, lst.tag, lst.get("path"), e.get("path"), ref.get("elementKey"),
                  ref.get("elementPath"), e.find("shmElementKey").text, e.tag.split("-")[2])
)PY");
  const std::string out = run("python3 " + script + " " + path);
  // Stops the test here, since comparing an empty summary with the long expected text would hide
  // the real cause, such as python3 not being installed.
  ASSERT_FALSE(out.empty()) << "python3 could not read the document";
  // Six root attributes are expected, against seven on the raw first line, because the parser
  // consumes `xmlns:xi` and doesn't list it among the attributes.
  std::string expected =
      "root EcGeneralSharedMemoryLayer logTag=shm path=external_axes sendCallbackId=SEND receiveCallbackId=RECEIVE "
      "sharedMemorySegmentName=external_axes_bus resetSegmentOnConnect=0\n";
  const char* zeros = "0 0 0 0 0 0";
  // The order matters twice: it is the document order the script prints, and entry i has to be the
  // partner of entry i of `segment`, since the transfer lines are built from both by index.
  const struct {
    const char* path;
    const char* type;
    const char* key;
  } store[] = {
      {"inputs", "RealVector", "ACTUAL_JOINT_POSITIONS"}, {"inputs", "Int32Vector", "STATUS_WORDS"},
      {"inputs", "U32Vector", "MOTION_STATUS_WORDS"},     {"inputs", "Int32Vector", "AXIS_ERROR_CODES"},
      {"inputs", "U64Vector", "TIMESTAMPS"},              {"inputs", "U64Vector", "PRIVILEGE_SETS"},
      {"outputs", "RealVector", "TARGET_JOINT_POSITIONS"}, {"outputs", "Int32Vector", "COMMAND_WORDS"},
      {"outputs", "U64Vector", "TIMESTAMPS_ECHO"},
  };
  for (const auto& s : store)
    expected += std::string("store ") + s.path + " stringKey" + s.type + "ValueElement " + s.key + " " + zeros + " shm\n";
  // The byte counts are six values times the size of one: 6 * 8 = 48 for the real and U64 vectors,
  // 6 * 4 = 24 for the Int32 and U32 vectors.
  const struct {
    const char* group;
    const char* type;
    const char* key;
    int bytes;
  } segment[] = {
      {"vk-input", "RealVector", "ActualPositions", 48}, {"vk-input", "Int32Vector", "StatusWords", 24},
      {"vk-input", "U32Vector", "MotionStatusWords", 24}, {"vk-input", "Int32Vector", "AxisErrorCodes", 24},
      {"vk-input", "U64Vector", "TimeStamps", 48},       {"vk-input", "U64Vector", "PrivilegeSets", 48},
      {"vk-output", "RealVector", "TargetPositions", 48}, {"vk-output", "Int32Vector", "CommandWords", 24},
      {"vk-output", "U64Vector", "TimeStampsEcho", 48},
  };
  for (const auto& s : segment)
    expected += std::string("segment ") + s.group + " stringKey" + s.type + "ValueShmElement " + s.key + " " +
                std::to_string(s.bytes) + " " + zeros + " shm\n";
  // The first six entries are inputs and the last three outputs, and the numbering starts again at
  // 0 for the outputs. For i = 7, n is 1, and the line reads `transfer vk-output
  // dataTransferOutputElements outputs element-1 COMMAND_WORDS ../../../outputs CommandWords
  // EcNullDataProcessMethod`.
  for (int i = 0; i < 9; ++i) {
    const bool in = i < 6;
    const int n = in ? i : i - 6;
    expected += std::string("transfer ") + segment[i].group +
                (in ? " dataTransferInputElements inputs" : " dataTransferOutputElements outputs") + " element-" +
                std::to_string(n) + " " + store[i].key + (in ? " ../../../inputs " : " ../../../outputs ") +
                segment[i].key + (in ? " EcGeneralInputDataProcessMethod" : " EcNullDataProcessMethod") + "\n";
  }
  // One comparison of the whole text, so a missing, additional or reordered element fails as well
  // as a wrong value.
  EXPECT_EQ(out, expected);
  // A second outside parser: libxml2's checker (Debian's libxml2-utils).
  EXPECT_EQ(std::system(("xmllint --noout --nonet " + path).c_str()), 0);
}

// ---- the factory ----------------------------------------------------------------

class FactoryTest : public bus_test::LoggedTest {};

TEST_F(FactoryTest, RefusesBrokenLayoutsWithItsTextsAndConfigureTurnsThemIntoSetupErrors) {
  // Store element and segment element are shortened together, and 5 * 8 = 40 bytes fits five U64
  // values. The two sides therefore agree with each other, and what remains to be refused is the
  // number of axes.
  const std::string fiveStamps = replaced(
      replaced(kDoc, "<key>TIMESTAMPS</key>\n    <value>\n     <group>0 0 0 0 0 0</group>",
               "<key>TIMESTAMPS</key>\n    <value>\n     <group>0 0 0 0 0</group>"),
      "<key>TimeStamps</key>\n     <value>\n      <group>0 0 0 0 0 0</group>\n     </value>\n     <maxBytes>48",
      "<key>TimeStamps</key>\n     <value>\n      <group>0 0 0 0 0</group>\n     </value>\n     <maxBytes>40");
  // element-5 is the input transfer of PRIVILEGE_SETS. Both of its elements stay in the document;
  // only the link between them goes.
  const std::string noPrivilegeTransfer = withoutElement(kDoc, "path=\"element-5\"");
  // Takes out the store element and also the transfer that refers to it, so no dangling reference
  // is left that could be refused first with another text.
  const std::string noCommandWords = withoutElement(
      replaced(kDoc,
               "   <stringKeyInt32VectorValueElement logTag=\"shm\">\n    <key>COMMAND_WORDS</key>\n    <value>\n"
               "     <group>0 0 0 0 0 0</group>\n    </value>\n   </stringKeyInt32VectorValueElement>\n",
               ""),
      "<string_Int32Vector-String_Int32Vector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod");
  // Shows that both removals took effect. If either had missed, the case would test a different
  // document from the one it names.
  ASSERT_EQ(noCommandWords.find("COMMAND_WORDS"), std::string::npos);
  // The first 4000 of 9420 bytes: the text breaks off long before the root's closing tag.
  const std::string notWellFormed = kDoc.substr(0, 4000);
  // Chooses how the factory is built. Text goes through fromText, the other two through fromFile,
  // and for MissingFile the file is never written.
  enum class Source { Text, File, MissingFile };
  const struct {
    const char* what;
    Source source;
    std::string content;
    std::string text;
  } cases[] = {
      {"five timestamps in 40 bytes", Source::Text, fiveStamps, "invalid TIMESTAMPS shm vector size"},
      {"no transfer of the privileges", Source::Text, noPrivilegeTransfer,
       "failed to determine PRIVILEGE_SETS shm vector size"},
      {"no command words in the store", Source::Text, noCommandWords, "failed to locate Command Words DS Element"},
      {"a text that is not well-formed", Source::Text, notWellFormed, "shm config XML load failed: XML could not be parsed"},
      {"a missing file", Source::MissingFile, "", "shm config file load failed: file could not be opened"},
      {"a file that is not well-formed", Source::File, notWellFormed,
       "shm config file load failed: XML could not be parsed"},
      {"a file with five timestamps", Source::File, fiveStamps, "invalid TIMESTAMPS shm vector size"},
  };
  for (const auto& c : cases) {
    BusNames names;
    // Text cases are written to a file too, because configure further down needs a path to reach
    // the same content.
    const std::string file =
        c.source == Source::MissingFile ? homeFile("missing.xml") : writeFile(names.segment + ".xml", c.content);
    XmlShmDataChannelFactory factory = c.source == Source::Text ? XmlShmDataChannelFactory::fromText(c.content)
                                                                : XmlShmDataChannelFactory::fromFile(file);
    EXPECT_EQ(expectTheExceptionText(factory, names.segment), c.text) << c.what;
    // Nothing is left behind, the segment the attempt created included.
    EXPECT_FALSE(shmExists(names.segment)) << c.what;
    // Through configure (which reads a file or the built-in text): logged,
    // a setup error, and the bus keeps what it had.
    ExternalAxesBus bus;
    // Gives the bus an enabled implementation before the failing call, so there is something to
    // keep and the checks after it can tell "kept" from "never had one".
    bus.useSimulation();
    bus.enable(true);
    // Drops what was logged so far. The check after configure compares the complete list and
    // expects exactly one line.
    takeLines(4);
    EXPECT_THROW(bus.configure(names.config(file)), busex::BusSetupException) << c.what;
    // configure reads from the file even in a Text case, so the truncated text is reported with
    // the file wording here. The other texts arise after parsing and are the same for both
    // sources.
    EXPECT_EQ(takeLines(4), std::vector<std::string>{"ExternalAxesBus: failed to create SHM Data Channel: " +
                                                     (c.source == Source::Text && c.content == notWellFormed
                                                          ? "shm config file load failed: XML could not be parsed"
                                                          : c.text)})
        << c.what;
    EXPECT_TRUE(bus.isConfigured()) << c.what;
    // The failed configure leaves the bus disabled although it was enabled before. It has to be
    // enabled again before the active implementation can be checked to be the simulated one.
    EXPECT_FALSE(bus.isEnabled()) << c.what;
    bus.enable(false);
    EXPECT_NE(dynamic_cast<actin::external_axes::SimulatedExternalAxesBusImpl*>(&bus.activeImpl()), nullptr);
    // The same failure on a bus that never had an implementation: it must stay unconfigured and
    // not end up half installed.
    ExternalAxesBus fresh;
    EXPECT_THROW(fresh.configure(names.config(file)), busex::BusSetupException) << c.what;
    EXPECT_FALSE(fresh.isConfigured()) << c.what;
    EXPECT_FALSE(shmExists(names.segment)) << c.what;
  }
  // Built with neither a text nor a file, so it has no source to read a layout from.
  XmlShmDataChannelFactory none;
  EXPECT_EQ(expectTheExceptionText(none, uniqueName("none")), "unsupported shm config storage");
}

TEST_F(FactoryTest, TheChannelRunsWithItsOwnTimeOutTheGivenSegmentNameAndZeroedElements) {
  BusNames names;
  const std::string docName = uniqueName("docname");
  // The segment named in the document is created later in this test by the call without a name,
  // and `names` doesn't know it, so it needs its own clean-up.
  ScopedUnlink unlinkDocSegment(docName);
  // A document that asks for another time-out, holds other initial values
  // and names its own segment.
  const std::string doc = replacedAll(
      replaced(replaced(kDoc, "resetSegmentOnConnect=\"0\">", "resetSegmentOnConnect=\"0\" sharedMemoryLockTimeoutUs=\"5000\">"),
               "\"external_axes_bus\"", "\"" + docName + "\""),
      "<group>0 0 0 0 0 0</group>", "<group>1 2 3 4 5 6</group>");
  XmlShmDataChannelFactory factory = XmlShmDataChannelFactory::fromText(doc);
  ShmDataChannel channel = factory.createChannel(names.segment);
  // The document asks for 5000 and 1000 is in force: the attribute is read from a valid document
  // but doesn't decide the time-out.
  EXPECT_EQ(channel.sharedMemoryLayer->lockTimeoutUs, 1000u);
  EXPECT_EQ(channel.sharedMemoryLayer->segmentName, names.segment);
  EXPECT_TRUE(shmExists(names.segment));
  // A given name replaces the document's name entirely; the document's own segment must not be
  // created alongside.
  EXPECT_FALSE(shmExists(docName));
  // Six zeros in every store element.
  EcRealVector reals;
  EcInt32Vector ints;
  EcU32Vector u32s;
  EcU64Vector u64s;
  // The document's initial values are 1 to 6, so reading zeros proves that the elements were
  // cleared and didn't just start from a layout of zeros.
  for (const auto& a : {channel.targetJointPositions, channel.actualJointPositions}) {
    ASSERT_TRUE(a->read(reals));
    EXPECT_EQ(reals, EcRealVector(6, 0.0));
  }
  for (const auto& a : {channel.commandWords, channel.statusWords, channel.axisErrorCodes}) {
    ASSERT_TRUE(a->read(ints));
    EXPECT_EQ(ints, EcInt32Vector(6, 0));
  }
  ASSERT_TRUE(channel.motionStatusWords->read(u32s));
  EXPECT_EQ(u32s, EcU32Vector(6, 0));
  for (const auto& a : {channel.timestamps, channel.timestampsEcho, channel.privilegeSets}) {
    ASSERT_TRUE(a->read(u64s));
    EXPECT_EQ(u64s, EcU64Vector(6, 0));
  }
  // Without a name the document's own; with one, only the name differs.
  ShmDataChannel own = factory.createChannel();
  EXPECT_EQ(own.sharedMemoryLayer->segmentName, docName);
  EXPECT_TRUE(shmExists(docName));
  // Field by field, with segmentName left out on purpose as the one field that has to differ.
  const EcGeneralSharedMemoryLayer& a = *own.sharedMemoryLayer;
  const EcGeneralSharedMemoryLayer& b = *channel.sharedMemoryLayer;
  EXPECT_EQ(a.logTag, b.logTag);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.sendCallbackId, b.sendCallbackId);
  EXPECT_EQ(a.receiveCallbackId, b.receiveCallbackId);
  EXPECT_EQ(a.resetSegmentOnConnect, b.resetSegmentOnConnect);
  EXPECT_EQ(a.lockTimeoutUs, b.lockTimeoutUs);
  EXPECT_EQ(a.dataStoreConfigs, b.dataStoreConfigs);
  EXPECT_EQ(a.segmentGroups, b.segmentGroups);
  EXPECT_EQ(a.transferConfigs, b.transferConfigs);

  // A moved channel hands over its members.
  ShmDataChannel moved(std::move(channel));
  EXPECT_NE(moved.sharedMemoryLayer, nullptr);
  EXPECT_EQ(channel.sharedMemoryLayer, nullptr);  // NOLINT: moved from on purpose
}

// Takes the valid parts of a real channel and rebuilds it eleven times, each time with one other
// part null. The order of `texts` is the order of the constructor's arguments, so a new member
// needs a text and a `pick` at the same position, and a higher loop limit.
TEST(ShmDataChannelTest, EveryNullMemberIsRefusedWithItsOwnText) {
  BusNames names;
  ShmDataChannel c = XmlShmDataChannelFactory::fromText(kDoc).createChannel(names.segment);
  const char* texts[] = {"target joints accessor pointer is null",
                         "actual joints accessor pointer is null",
                         "command words accessor pointer is null",
                         "status words accessor pointer is null",
                         "motion status words accessor pointer is null",
                         "fault codes accessor pointer is null",
                         "time stamps accessor pointer is null",
                         "time stamps echo accessor pointer is null",
                         "privilege flag sets accessor pointer is null",
                         "data access layer pointer is null",
                         "SHM layer pointer is null"};
  for (int n = 0; n < 11; ++n) {
    // Returns a copy of the pointer, or null at position n, so `c` stays complete for the next
    // round. With n = 5 only the axis error codes are null, and the text expected is `texts[5]`,
    // the one about fault codes.
    const auto pick = [n](int i, const auto& p) { return i == n ? nullptr : p; };
    try {
      ShmDataChannel built(pick(0, c.targetJointPositions), pick(1, c.actualJointPositions), pick(2, c.commandWords),
                           pick(3, c.statusWords), pick(4, c.motionStatusWords), pick(5, c.axisErrorCodes),
                           pick(6, c.timestamps), pick(7, c.timestampsEcho), pick(8, c.privilegeSets),
                           pick(9, c.dataAccessLayer), pick(10, c.sharedMemoryLayer));
      // Reached only when the constructor didn't throw; without it, an accepted null would pass
      // unnoticed.
      ADD_FAILURE() << "member " << n << " null and accepted";
    } catch (const ShmDataChannel::NullPointerException& e) {
      EXPECT_STREQ(e.what(), texts[n]);
    }
  }
}

// ---- configure and save -------------------------------------------------------

class ConfigureTest : public bus_test::LoggedTest {};

// Flattens each transfer into one string, so two buses can be compared with EXPECT_EQ and a
// mismatch prints readably. The bus must have the shared-memory implementation active, otherwise
// the reference cast throws std::bad_cast.
std::vector<std::string> enumeration(const ExternalAxesBus& bus) {
  const auto& impl = dynamic_cast<const RealExternalAxesBusImpl&>(bus.activeImpl());
  std::vector<std::string> out;
  for (const auto& t : impl.channel().sharedMemoryLayer->transferElements())
    out.push_back(t.group + " " + t.key + " " + t.resolvedPath + " " + t.shmElementKey + " " + std::to_string(t.bytes) +
                  " " + std::to_string(static_cast<int>(t.direction)));
  return out;
}

TEST_F(ConfigureTest, TheSavedLayoutConfiguresTheSameBusWithItsNameAndTimeOut) {
  BusNames names;
  ExternalAxesBus bus;
  bus.configure(names.config({}, 2.0, 7));
  EXPECT_TRUE(bus.isConfigured());
  EXPECT_FALSE(bus.isEnabled());  // installing never enables
  bus.enable(false);
  auto& impl = dynamic_cast<RealExternalAxesBusImpl&>(bus.activeImpl());
  // The config is made with 2.0, yet 1.0 is the threshold in force, so the value can't be expected
  // back as given. The tolerance of 7 arrives unchanged.
  EXPECT_EQ(impl.getLivenessThreshold(), 1.0);
  EXPECT_EQ(impl.getIdleTolerance(), 7u);
  const std::string path = homeFile("saved-eab.xml");
  bus.save(path);  // enabled: the active implementation is the installed one
  EXPECT_TRUE(takeLines(4).empty());
  // The built-in text with the name in use and the time-out in force.
  EXPECT_EQ(bus_test::readFile(path),
            replaced(replaced(kDoc, "\"external_axes_bus\"", "\"" + names.segment + "\""),
                     "resetSegmentOnConnect=\"0\">", "resetSegmentOnConnect=\"0\" sharedMemoryLockTimeoutUs=\"1000\">"));

  // Configured from the saved file without a name of its own, the bus runs on
  // the same segment with the same transfers.
  const std::string sync2 = uniqueName("sync2");
  // Both buses exist at the same time and share the segment, while the second gets a sync object
  // under another name, which has to be removed separately.
  ScopedUnlink unlinkSync2(sync2);
  ExternalAxesBus again;
  actin::ExternalAxesBusConfig fromFile = names.config(path);
  // With the name cleared, the one in the saved file counts. That is the segment in use, not the
  // built-in `external_axes_bus`, which is how the test sees that save stored it.
  fromFile.segmentName = {};
  fromFile.syncChannelName = sync2;
  again.configure(fromFile);
  again.enable(false);
  const auto& againImpl = dynamic_cast<RealExternalAxesBusImpl&>(again.activeImpl());
  EXPECT_EQ(againImpl.channel().sharedMemoryLayer->segmentName, names.segment);
  EXPECT_EQ(againImpl.channel().sharedMemoryLayer->lockTimeoutUs, 1000u);
  EXPECT_EQ(enumeration(again), enumeration(bus));
  EXPECT_EQ(enumeration(bus).size(), 9u);
  // Pins one entry in full, as two equally wrong lists would pass the comparison above. TIMESTAMPS
  // is the fifth input, hence index 4; its path `../../../inputs` resolves to
  // `/external_axes/inputs`, and six U64 values take 48 bytes.
  EXPECT_EQ(enumeration(bus)[4], "vk-input TIMESTAMPS /external_axes/inputs TimeStamps 48 0");
  // Saved while disabled: the standby implementation.
  again.disable();
  again.save(homeFile("again.xml"));
  EXPECT_EQ(bus_test::readFile(homeFile("again.xml")), bus_test::readFile(path));

  // A file that cannot be written: logged, a save error, the bus as it was.
  const std::string bad = homeFile("no-such-folder/{}%s.xml");
  EXPECT_THROW(bus.save(bad), busex::BusSaveException);
  EXPECT_EQ(takeLines(4), std::vector<std::string>{"ExternalAxesBus: failed to save bus to '" + bad +
                                                   "': file could not be opened"});
  EXPECT_TRUE(bus.isEnabled());
  // Only the shared-memory implementation can be saved.
  ExternalAxesBus simulated;
  simulated.useSimulation();
  EXPECT_THROW(simulated.save(path), busex::BusOperationNotSupportedException);
  EXPECT_EQ(takeLines(4), std::vector<std::string>{"ExternalAxesBus: current bus implementation cannot be saved"});
}

TEST_F(ConfigureTest, ConfigureOnAnEnabledBusStopsTheOldImplementationAndKeepsTheNewOneOnStandby) {
  BusNames names;
  ExternalAxesBus bus;
  bus.useSimulation();
  bus.enable(true);
  // The array is used for both implementations. It still holds true from the simulated bus at the
  // second call, so the final false shows that getLiveAxes writes the entry and doesn't leave it
  // as it was.
  bool live[6] = {};
  bus.activeImpl().getLiveAxes(live);
  EXPECT_TRUE(live[0]);
  bus.configure(names.config());
  EXPECT_FALSE(bus.isEnabled());
  bus.enable(false);
  auto& impl = dynamic_cast<RealExternalAxesBusImpl&>(bus.activeImpl());
  // The threshold in force with the default config; the test above gets 1.0 from a config made
  // with 2.0.
  EXPECT_EQ(impl.getLivenessThreshold(), 0.5);
  impl.getLiveAxes(live);
  EXPECT_FALSE(live[0]);
}

// ---- owners, modes and headers ---------------------------------------------------

int openShm(const std::string& name) { return ::shm_open(("/" + name).c_str(), O_RDWR, 0); }

mode_t modeOf(const std::string& name) {
  // Zeroed first, so if the object can't be opened the result is mode 0, next to the failure
  // reported for the descriptor.
  struct stat st {};
  const int fd = openShm(name);
  EXPECT_GE(fd, 0) << name;
  ::fstat(fd, &st);
  ::close(fd);
  // Keeps the permission bits and the set-id and sticky bits, and drops the file type, so the
  // result compares directly with 0600.
  return st.st_mode & 07777;
}

TEST_F(ConfigureTest, TheSegmentAndTheSyncObjectAreCreatedForOurUserOnlyWhateverTheUmask) {
  BusNames names;
  // The umask only takes bits away from the mode asked for. With 0 nothing is taken away: an
  // object created with 0666 would show as 0666, so 0600 must come from the bus itself. The umask
  // holds for the whole process and is put back before the checks.
  const mode_t old = ::umask(0);
  ExternalAxesBus bus;
  bus.configure(names.config());
  ::umask(old);
  EXPECT_EQ(modeOf(names.segment), 0600u);
  EXPECT_EQ(modeOf(names.sync), 0600u);
}

TEST_F(ConfigureTest, ForeignOrWidelyWritableObjectsAndForeignHeadersAreRefused) {
  const bool root = ::geteuid() == 0;
  enum class Object { Segment, Sync };
  const struct {
    const char* what;
    Object object;
    bool needsRoot;
    // Returns void because the ASSERT macros used in the lambdas need a function without a result.
    // A failed ASSERT there leaves only the lambda.
    std::function<void(int fd)> tamper;
    std::string error;  // empty: accepted once the peer's uid is given
  } cases[] = {
      {"a segment of another user", Object::Segment, true, [](int fd) { ASSERT_EQ(::fchown(fd, 65534, 65534), 0); },
       "ExternalAxesBus: failed to create SHM Data Channel: shm initialization failed: shared memory segment has an "
       "unexpected owner or mode"},
      {"a segment writable by others", Object::Segment, false, [](int fd) { ASSERT_EQ(::fchmod(fd, 0606), 0); },
       "ExternalAxesBus: failed to create SHM Data Channel: shm initialization failed: shared memory segment has an "
       "unexpected owner or mode"},
      {"a wrong magic", Object::Segment, false,
       [](int fd) {
         // Overwrites the four bytes at offset 0. Size, owner and mode stay right, so the header
         // check alone has to refuse the segment.
         const std::uint32_t v = 0x12345678;
         ASSERT_EQ(::pwrite(fd, &v, 4, 0), 4);
       },
       "ExternalAxesBus: failed to create SHM Data Channel: shm initialization failed: shared memory segment does not "
       "match the layout"},
      {"a wrong version", Object::Segment, false,
       [](int fd) {
         // The version is the next 32-bit field, at offset 4; the magic before it stays valid.
         const std::uint32_t v = 2;
         ASSERT_EQ(::pwrite(fd, &v, 4, 4), 4);
       },
       "ExternalAxesBus: failed to create SHM Data Channel: shm initialization failed: shared memory segment does not "
       "match the layout"},
      {"a wrong size", Object::Segment, false, [](int fd) { ASSERT_EQ(::ftruncate(fd, 4096), 0); },
       "ExternalAxesBus: failed to create SHM Data Channel: shm initialization failed: shared memory segment does not "
       "match the layout"},
      {"a sync object writable by others", Object::Sync, false, [](int fd) { ASSERT_EQ(::fchmod(fd, 0606), 0); },
       "ExternalAxesBus: failed to create SHM Sync Channel"},
      {"a sync object of another user", Object::Sync, true, [](int fd) { ASSERT_EQ(::fchown(fd, 65534, 65534), 0); },
       "ExternalAxesBus: failed to create SHM Sync Channel"},
  };
  // Each round lets one bus create valid objects, changes a single property of one of them from
  // outside, and then has a second bus attach under the same names.
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue;  // giving an object away needs privileges
    BusNames names;
    { ExternalAxesBus first; first.configure(names.config()); }  // creates both objects, which stay
    const int fd = openShm(c.object == Object::Segment ? names.segment : names.sync);
    ASSERT_GE(fd, 0);
    c.tamper(fd);
    ::close(fd);
    // Clears anything the first bus logged, so the refusal must be the one line found afterwards.
    takeLines(4);
    ExternalAxesBus bus;
    EXPECT_THROW(bus.configure(names.config()), busex::BusSetupException) << c.what;
    EXPECT_EQ(takeLines(4), std::vector<std::string>{c.error}) << c.what;
    EXPECT_FALSE(bus.isConfigured()) << c.what;
    // The object that was refused is still there: it is not ours to remove.
    EXPECT_TRUE(shmExists(c.object == Object::Segment ? names.segment : names.sync)) << c.what;
    if (c.needsRoot) {
      // Named as the peer's user, the other owner is accepted.
      actin::ExternalAxesBusConfig config = names.config();
      // The same uid that the fchown calls use. The objects are still those of the refused
      // attempt, so the only change is the expected owner, and the same bus can be configured
      // after its failure.
      config.access.peerUid = 65534;
      EXPECT_NO_THROW(bus.configure(config)) << c.what;
      EXPECT_TRUE(bus.isConfigured()) << c.what;
    }
  }
  // Placed after the loop, so the cases that don't need root have run by then. A failure among
  // them still counts, as GoogleTest reports a test with failures as failed even when it is
  // skipped later.
  if (!root) GTEST_SKIP() << "the objects of another user need root; the other cases ran";
}

}  // namespace
