// The fixed texts of the robot proxy and the calibration sequence, byte for
// byte, and the start values of what the sequence's set-up assigns.

#include <gtest/gtest.h>

#include <string>

#include "calibserver/dual_robot_link/RobotProxyTexts.h"
#include "calibserver/dual_robot_sequence/SequenceTexts.h"

namespace {

// Each text is compared whole, so a changed blank, tab or line end fails the test. Texts that are
// equal today, such as the two run mode commands, are still checked one by one because they are
// separate variables.
TEST(FixedTexts, RobotProxyTextsByteForByte) {
  using namespace dualRobot;
  // The table holds pointers, so the loop below compares the variables themselves and not copies
  // of them.
  const std::pair<const std::string*, std::string> cases[] = {
      {&freedriveCommand, "set robotmode freedrive\n"},
      {&runModeCommand, "set robotmode run\n"},
      {&startTeachModeProgram, "def startTeachMode():\n  teach_mode()\n  sleep(3600)\nend\n"},
      {&stopTeachModeProgram,
       "def stopTeachMode():\n"
       "  end_teach_mode()\n"
       "  \n"  // two blanks
       "end\n"},
      {&startTorqueModeProgram,
       "def startTorqueMode():\n  joint_torque_mode([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])\n  "
       "sleep(3600)\nend\n"},
      {&resetTorqueModeProgram, "def resetTorqueMode():\n  end_joint_torque_mode()\nend\n"},
      {&runModeResetCommand, "set robotmode run\n"},
      {&pauseProgramCommand, "pause program\n"},
      {&resumeProgramCommand, "resume program\n"},
      {&stopProgramCommand, "stop program\n"},
      {&resetTcpLine, "set_tcp(p[0,0,0,0,0,0])\n"},
      {&payloadZeroLine, "set_payload(0.0)\n"},
      {&torquePayloadZeroLine, "set_payload(0.0)\n"},
      {&payloadOneLine, "set_payload(1.0)\n"},
      {&modbusDeleteSignalTemplate, "\tmodbus_delete_signal(\"$name$\")\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(*text, expected);

  // The placeholders between dollar signs are part of the text, spelling included: `$ipAdress$`
  // must stay as it is written here.
  EXPECT_EQ(modbusAddSignalTemplate,
            "\tmodbus_add_signal(\"$ipAdress$\", 255, $register$, $type$, \"$name$\")\n"
            "\tmodbus_set_signal_update_frequency(\"$name$\", 125)\n");
  // Counts the name's placeholders: one in the call that adds the signal and one in the call that
  // sets its update frequency. Filling in only the first would leave the second call with a raw
  // placeholder.
  size_t names = 0;
  for (size_t at = modbusAddSignalTemplate.find("$name$"); at != std::string::npos;
       at = modbusAddSignalTemplate.find("$name$", at + 1)) {
    ++names;
  }
  EXPECT_EQ(names, 2u);

  // As the program text is quoted, on one line: the irregular blanks
  // ("moving =   True  ", "moving ==  True  ", "moving  or  ") belong to it.
  EXPECT_EQ(stillMovingFunction,
            "\tdef stillmoving():\n\t\tmoving =   True  \n\t\tglobal limit = 0.1\n\t\tglobal mlimit = -limit\n\t\tvarmsg(\"mlimit\", mlimit)\n\t\twhile (moving ==  True  ):\n\t\t\tglobal jointSpeed = get_joint_speeds()\n\t\t\tvarmsg(\"jointSpeed\", jointSpeed)\n\t\t\tmoving =   False  \n\t\t\tLoop_1 = 0\n\t\t\twhile Loop_1 < 6:\n\t\t\t\tmoving = moving  or  (jointSpeed[Loop_1]>limit)  or  (jointSpeed[Loop_1]<mlimit)\n\t\t\t\tLoop_1 = Loop_1 + 1\n\t\t\tend\n\t\t\tsync()\n\t\tend\n\tend\n");
}

// Besides the operator's messages this checks start values, so it holds only while nothing earlier
// in the same process has assigned these variables.
TEST(FixedTexts, SequenceTextsAndSetUpValues) {
  using namespace dualRobot;
  EXPECT_EQ(verifyPositionTitle, "Verify position");
  EXPECT_EQ(toolsAlignedMessage, "Verify that the tools are aligned with 2.5mm +- 1mm in-between");
  // The `<br>` marks belong to the message and are compared as they stand, as are the blanks where
  // the literal is split.
  EXPECT_EQ(slaveFreedriveMessage,
            "Slave robot is now in freedrive<br>Press Proceed when both robots are mounted to the calibration tool "
            "connector");
  EXPECT_EQ(removeToolMessage,
            "Remove the calibration tool so that nothing is attached on the robot end-effector<br>Stand clear from "
            "the robots and press Proceed to move robots to home position");
  EXPECT_EQ(removeScrewsMessage, "Remove screws from the slave's tool to proceed disconnecting");
  EXPECT_EQ(disconnectManuallyMessage, "Disconnect the robots manually and move them to the Home position");

  const std::pair<const std::string*, const char*> models[] = {
      {&trajectoryLevel0ALDER, "ALDER"},         {&trajectoryLevel0BIRCH, "BIRCH"},
      {&trajectoryLevel0CEDARLONG, "CEDARLONG"}, {&trajectoryLevel0ELM, "ELM"},
      {&trajectoryLevel0FIR, "FIR"},             {&trajectoryLevel0HAZEL, "HAZEL"},
      {&trajectoryLevel0LARCH, "LARCH"},         {&trajectoryLevel0MAPLE, "MAPLE"},
      {&trajectoryLevel0OAK, "OAK"},
  };
  for (const auto& [name, model] : models) {
    // The file name is put together from the model: "ALDER" gives
    // "/calibration_trajectory_level0_ALDERH5.ct". A new model needs a row in the table above to
    // be covered.
    EXPECT_EQ(*name, std::string("/calibration_trajectory_level0_") + model + "H5.ct");
  }
  // Level 1 is checked for two models only, so their names are written out in full.
  EXPECT_EQ(trajectoryLevel1OAK, "/calibration_trajectory_level1_OAKH5.ct");
  EXPECT_EQ(trajectoryLevel1CEDARLONG, "/calibration_trajectory_level1_CEDARLONGH5.ct");

  // No trajectory is selected at the start; both levels are empty strings.
  EXPECT_EQ(selectedTrajectoryLevel0, "");
  EXPECT_EQ(selectedTrajectoryLevel1, "");
  EXPECT_EQ(moveParameter, "t=2");
  // Must stop the test on failure: the loop below reads twelve elements, and a shorter array would
  // be read past its end.
  ASSERT_EQ(measurementLimits.size, 12u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(measurementLimits.data[i], 0.0);
}

}  // namespace
