// The executive written as XML: the whole model, escaped names, refused
// compression, missing folders and names XML cannot carry.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/actin/EcErrors.h"
#include "platform/actin/EcSystem.h"
#include "platform/actin/EcXml.h"
#include "platform/actin/EcXmlSerialization.h"
#include "platform/actin/tests/KitLogTestSupport.h"

namespace {

// The tests write their files into the folder HOME names, so it must be set: a std::string may not
// be built from a null pointer.
std::string home() { return std::getenv("HOME"); }

// A file that cannot be opened reads as an empty string, so callers that need the file to exist
// have to compare its contents.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An arm of two joints named with XML's special characters, and a frame
// attached to its second link.
EcSystemControlExecutive system(const std::string& armName) {
  EcSystemControlExecutive exec;
  EcIndividualManipulator arm;
  arm.setName(armName);
  arm.setBaseLinkIdentifier("flange");
  std::string parent = "flange";
  for (const char* id : {"Base", "Shoulder"}) {
    EcManipulatorLink link;
    link.identifier = id;
    EcDenavitHartenberg dh;
    dh.a = 0.1;
    dh.alpha = 1.5707963267948966;
    link.kinematics = dh;
    link.massProperties.set(2.5, {0.0, 0.1, 0.0}, {0.1, 0.2, 0.3, 0.0, 0.0, 0.0});
    arm.addChildLink(parent, link);
    parent = id;
  }
  EcPositionState ps;
  // The second value is the double next to -0.3 and needs 17 significant digits. A writer that
  // rounds to fewer would print -0.3 and lose it.
  ps.jointPositions = {0.1, -0.30000000000000004};
  EXPECT_EQ(exec.addManipulator(arm, ps, true), 0);
  EcIndividualManipulator frame;
  frame.setName("frame\"1\"");
  EXPECT_EQ(exec.addManipulator(frame, {}, false), 1);
  EcManipulatorAttachmentMap map;
  // The attachment refers to manipulators by index, so both are added first: the frame, 1, hangs
  // on link 1 of the arm, 0. The label repeats that link's identifier.
  EXPECT_TRUE(map.attach(1, 0, 1, EcCoordinateSystemTransformation({0.0, 0.0, 0.25}), "Shoulder"));
  EXPECT_TRUE(exec.statedSystem().setAttachmentMap(map));
  return exec;
}

TEST(KitExecutiveXml, TheWholeModelIsWrittenWithEscapedNamesAndExactNumbers) {
  const std::string path = home() + "/system.xml";
  const EcSystemControlExecutive exec = system("arm<&>'");
  // An empty std::error_code converts to false, so ASSERT_FALSE means that the write succeeded.
  // The same holds for the parse below.
  ASSERT_FALSE(EcXmlSerializationUtils::writeToFile(path, "systemControlExecutive", "8.2.0", exec));

  EcXmlElement root;
  // Reading the file back through the parser undoes the escaping, so the names can be compared
  // with the originals, special characters included.
  ASSERT_FALSE(EcXml::parse(slurp(path), root));
  EXPECT_EQ(root.name, "systemControlExecutive");
  EXPECT_EQ(*root.attribute("version"), "8.2.0");
  const EcXmlElement* stated = root.child("statedSystem");
  ASSERT_NE(stated, nullptr);
  ASSERT_EQ(stated->children.size(), 4u);  // two manipulators, attachments, state
  EXPECT_EQ(*stated->children[0].attribute("name"), "arm<&>'");
  EXPECT_EQ(*stated->children[1].attribute("name"), "frame\"1\"");
  // The base link and both links, with their kinematics and mass.
  const EcXmlElement& arm = stated->children[0];
  ASSERT_EQ(arm.children.size(), 3u);
  EXPECT_EQ(*arm.children[0].attribute("identifier"), "flange");
  EXPECT_EQ(*arm.children[2].attribute("identifier"), "Shoulder");
  // The parent is written as a link index, not as an identifier: 0 is "Base".
  EXPECT_EQ(*arm.children[2].attribute("parent"), "0");
  EXPECT_EQ(*arm.children[2].child("kinematics")->attribute("alpha"), "1.5707963267948966");
  EXPECT_EQ(*arm.children[2].child("massProperties")->attribute("mass"), "2.5");
  const EcXmlElement* attachment = stated->child("attachmentMap")->child("attachment");
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(*attachment->attribute("label"), "Shoulder");
  // Nine rotation entries come first, here the identity, followed by the translation (0, 0, 0.25).
  EXPECT_EQ(*attachment->attribute("relativeTransform"), "1 0 0 0 1 0 0 0 1 0 0 0.25");
  EXPECT_EQ(*stated->child("systemState")->children[0].attribute("jointPositions"), "0.1 -0.30000000000000004");
  const EcXmlElement* controller = root.child("positionControlSystem")->child("positionController");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(*controller->attribute("index"), "0");
  // No placement was ever set, so the controller's desired placement must have started at the
  // joint positions the arm was added with.
  EXPECT_EQ(*controller->child("desiredPlacement")->attribute("joints"), "0.1 -0.30000000000000004");
}

TEST(KitExecutiveXml, RefusalsWriteNothingAndKeepAnExistingFile) {
  // Capturing has to start before the first refused write, or its log line would be missed.
  kit_test::captureDefaultLogger();
  const EcSystemControlExecutive exec = system("arm");
  using E = EcXmlObjectSerialization::ErrorCodes;
  const struct {
    std::string path;
    E error;
  } cases[] = {
      {home() + "/system.xml.gz", E::COMPRESSION_NOT_SUPPORTED},
      {home() + "/system.ecz", E::COMPRESSION_NOT_SUPPORTED},
      {home() + "/no-such-folder/system.xml", E::FILE_OPEN_ERROR},
  };
  for (const auto& c : cases) {
    const std::error_code ec = EcXmlSerializationUtils::writeToFile(c.path, "systemControlExecutive", "8.2.0", exec);
    EXPECT_EQ(ec, make_error_code(c.error)) << c.path;
    // The check for the file matters as much as the error code, because a refused write must not
    // leave an empty file behind.
    EXPECT_FALSE(exists(c.path)) << c.path;
  }
  EXPECT_EQ(make_error_code(E::COMPRESSION_NOT_SUPPORTED).value(), 1);
  EXPECT_STREQ(make_error_code(E::COMPRESSION_NOT_SUPPORTED).category().name(),
               "EcXmlObjectSerialization::ErrorCodes");
  // Three refusals leave only two log lines, and the first belongs to the .gz path.
  const auto lines = kit_test::CapturedLines::instance().take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(lines[0].text, "EcXmlObjectSerialization: Could not open GZip output file stream for '" + home() +
                               "/system.xml.gz'. This Actin build doesn't support compression.");

  // A name XML cannot carry fails the write and leaves the old file.
  const std::string path = home() + "/kept.xml";
  // A good file is written first, so there is something to lose. The character 0x01 is not allowed
  // in XML 1.0, not even as a character reference, so escaping cannot rescue the name. The old
  // contents survive only if the writer finds this out before it truncates the file.
  ASSERT_FALSE(EcXmlSerializationUtils::writeToFile(path, "systemControlExecutive", "8.2.0", exec));
  const std::string before = slurp(path);
  EXPECT_EQ(EcXmlSerializationUtils::writeToFile(path, "systemControlExecutive", "8.2.0", system("arm\x01")),
            make_error_code(E::INVALID_CONTENT_ERROR));
  EXPECT_EQ(slurp(path), before);
  // Undoes the capture, so that later tests do not log into it.
  EcLogging::resetForTesting();
}

}  // namespace
