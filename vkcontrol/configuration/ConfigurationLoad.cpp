// Loading "vkcontrol.conf" and the six joint files, and the diagnostic dumps.
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/RobotType.h"
#include "vkcontrol/startup/Version.h"

namespace {

// Built-in inertia matrices of ROBOT_TYPE_ELM (row-major, link 1 first).
const double kElmInertia[6][9] = {
    {0.03408, 2e-05, -0.00425, 2e-05, 0.03529, 8e-05, 0.00425, 8e-05, 0.02156},
    {0.02814, 5e-05, -0.01561, 5e-05, 0.77068, 2e-05, -0.01561, 2e-05, 0.76943},
    {0.01014, 8e-05, 0.00916, 8e-05, 0.30928, 0, 0.00916, 0, 0.30646},
    {0.00296, -1e-05, 0, -1e-05, 0.00222, -0.00024, 0, -0.00024, 0.00258},
    {0.00296, -1e-05, 0, -1e-05, 0.00222, -0.00024, 0, -0.00024, 0.00258},
    {0.0004, 0, 0, 0, 0.00041, 0, 0, 0, 0.00034},
};

// Does no size check of its own, so the list must hold at least six values. The callers in this
// file ask the reader for exactly six.
void copySix(double (&target)[6], const std::vector<double>& values) {
  for (int i = 0; i < 6; ++i) target[i] = values[i];
}

// Copies the rows of a [Link] matrix into fixed storage of six rows of
// `width` values. Fewer than six rows, or a row shorter than `width`, fail the
// load with the reader's size error naming key and section: a link left at
// zeros would make the arm's dynamics silently wrong. Values beyond the
// storage are ignored with a warning.
template <std::size_t W>
void copyRows(ConfigReader& reader, double (&target)[6][W], const std::vector<std::vector<double>>& rows,
              const char* key) {
  // An empty matrix takes this path too. It is reported with 0 rows and 0 columns, because there
  // is no first row to measure.
  if (rows.size() < 6) {
    throw reader.makeMatrixSizeError("Link", key, 6, static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(W),
                                     rows.empty() ? 0u : static_cast<uint32_t>(rows.front().size()));
  }
  // All six rows are checked before the first value is copied, so a short row throws while the
  // target still holds its former values.
  for (std::size_t i = 0; i < 6; ++i) {
    if (rows[i].size() < W) {
      throw reader.makeMatrixRowSizeError("Link", key, static_cast<uint32_t>(i), static_cast<uint32_t>(W),
                                          static_cast<uint32_t>(rows[i].size()));
    }
  }
  // Extra rows and extra columns share one flag, so a matrix logs at most one warning. With W = 3,
  // seven rows of three values and six rows of four values both set it, and the first six rows by
  // three columns are kept.
  bool truncated = rows.size() > 6;
  for (std::size_t i = 0; i < 6; ++i) {
    if (rows[i].size() > W) truncated = true;
    for (std::size_t k = 0; k < W; ++k) target[i][k] = rows[i][k];
  }
  if (truncated) {
    utility::log(1,
                 "Configuration::%s: [Link] %s holds more than %d rows of %d values; the extra "
                 "values are ignored.",
                 "loadMainConfiguration", key, 6, static_cast<int>(W));
  }
}

// Builds the message for a rejected joint value. For -1.5, "max. speed" and index 2 it gives
// "-1.500000 is not a valid max. speed for joint 2." A number too long for the buffer is cut off
// by snprintf, not written past the end.
std::string failText(double value, const char* what, int index) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return std::string(buffer) + " is not a valid " + what + " for joint " + std::to_string(index) +
         ".";
}

// The first value is printed without a leading comma, so a count of 0 still gives a well-formed
// "name = []".
void printList(const char* name, const double* values, int count) {
  std::printf("%s = [", name);
  for (int i = 0; i < count; ++i) std::printf(i == 0 ? "%g" : ", %g", values[i]);
  std::printf("]\n");
}

}  // namespace

// Values go straight into the members as they are read, so an exception part-way leaves the object
// partly filled, with the earlier sections already replaced. The order matters in places: robot
// type before the parameters and the filter board choice, file names before loadJoints().
void Configuration::loadMainConfiguration(const std::string& path) {
  ConfigReader reader(path, true);

  d_.ignoreMissingJoints = reader.getInt("Config", "ignore_missing_joints", 0, true);
  // Generation 5 only gets the warning; the value read stays in effect.
  if (d_.ignoreMissingJoints != 0 && getDriverGeneration() == 5) {
    utility::log(1, "Configuration::%s: 'ignore_missing_joints' attribute is deprecated in H5.",
                 "loadMainConfiguration");
  }
  d_.dumpBytecodeOnException = reader.getInt("Config", "dump_bytecode_on_exception", 0, true);
  // Only the exact value 1 switches the log on. A missing key, 0 or 2 leaves it off.
  d_.embLogEnabled = reader.getInt("HACKS", "EnableEMBLog", 0, true) == 1;

  d_.robotType = reader.getInt("Hardware", "robot_type", 1);
  d_.robotSubType = reader.getInt("Hardware", "robot_sub_type", 0);
  // Must come before the power supply is stored below, since that line dereferences this optional.
  // An unknown robot type ends the load with an exception.
  d_.parameters =
      configuration::getParametersConfigForRobotType(static_cast<uint32_t>(d_.robotType));

  d_.energyEaterResistance = reader.getFloat("Energy Eater", "resistance", 0.0f);
  d_.energyEaterAverageTime = reader.getFloat("Energy Eater", "avg_time", 5.0f);
  // Required, a list of any length.
  d_.energyEaterTypes = reader.getArray<int32_t>("Energy Eater", "energy_eater_type", 0);
  d_.ignoreEnergyEaterType =
      reader.getInt("Energy Eater", "ignore_energy_eater_type", 0, true) != 0;
  d_.scbWarningTemperature = reader.getFloat("Energy Eater", "scb_warning_temperature", 0.0f, true);
  d_.scbStopTemperature = reader.getFloat("Energy Eater", "scb_stop_temperature", 0.0f, true);

  d_.fanRampUpTime = reader.getFloat("Fan Control", "ramup_time", 1.0f);
  d_.fanRampDownTime = reader.getFloat("Fan Control", "ramdown_time", 50.0f);

  // For types 1 to 4 the file is not consulted: a missing board is ignored whatever
  // ignore_missing_bfb says. Other types tolerate it only if the key is set, as the default is 0.
  if (d_.robotType >= 1 && d_.robotType <= 4) {
    d_.ignoreMissingBaseFilterBoard = 1;
  } else {
    d_.ignoreMissingBaseFilterBoard =
        reader.getInt("Base Filter Board", "ignore_missing_bfb", 0, true);
  }
  // The key has the opposite sense of the member: jtag_lock = 0 disables the lock, while a missing
  // key counts as 1 and keeps it.
  d_.jtagLockDisabled = reader.getInt("Hardware", "jtag_lock", 1, true) == 0;
  // Has no default, so a file without this key fails the load. The value overrides the one in this
  // object's own parameter set, chosen by robot type above.
  d_.parameters->complianceControl.powerSupply = reader.requireDouble("Hardware", "power_supply");

  d_.defaultJointSpeed = reader.getDouble("Joint", "v_joint_default", 0.0);
  d_.defaultJointAcceleration = reader.getDouble("Joint", "a_joint_default", 0.0);
  // The defaults of a joint move's v and a: one that is not positive loads,
  // but every movej and servoj without that argument fails.
  const std::pair<const char*, double> moveDefaults[] = {{"v_joint_default", d_.defaultJointSpeed},
                                                         {"a_joint_default", d_.defaultJointAcceleration}};
  for (const auto& [key, value] : moveDefaults) {
    // Written as a negated comparison so that NaN is reported along with zero and negative values;
    // value <= 0.0 would let NaN through.
    if (!(value > 0.0)) {
      utility::log(utility::LOG_WARNING,
                   "Configuration::loadMainConfiguration: [Joint] %s = %g is not positive: a movej or servoj "
                   "without its %s argument will fail",
                   key, value, key[0] == 'v' ? "v" : "a");
    }
  }

  // The three keys are mandatory for this sub-type and not looked up for others, whose members
  // keep the value they had before the load, 0 in a fresh object.
  if (d_.robotSubType == configuration::ROBOT_SUB_TYPE_QX5) {
    d_.radiusWrist3 = reader.requireDouble("Geometry", "radius_wrist3");
    d_.radiusLowerArm = reader.requireDouble("Geometry", "radius_lower_arm");
    d_.offsetX3LowerArm = reader.requireDouble("Geometry", "offset_x3_lower_arm");
  }

  const std::vector<double> six(6, 0.0);
  const std::vector<double> pose = reader.getDoubleArray("Tool", "tcp_pose", six);
  tcpPose_.store(math::Transform3d(math::Vector6d(pose)));
  // Starting from a new PayloadData drops whatever an earlier setPayload() left, so only the mass
  // comes from the file. Publishing has to follow setMass(), or other threads would be given the
  // payload without it.
  d_.payload = configuration::PayloadData();
  d_.payload.setMass(reader.getDouble("Tool", "tcp_payload_mass", 0.0));
  publishPayload();
  d_.defaultToolSpeed = reader.getDouble("Tool", "v_tool_default", 0.0);
  d_.defaultToolAcceleration = reader.getDouble("Tool", "a_tool_default", 0.0);
  d_.equivalentRadius = reader.getDouble("Tool", "eqradius", 0.0);
  d_.ignoreMissingTool = reader.getInt("Tool", "ignore_missing_tool", 0, true);

  // The kinematic and mass model of the arm has no harmless default: a
  // missing, malformed or wrongly sized value fails the load with the
  // reader's error naming key and section. Only ROBOT_TYPE_ELM has inertias
  // of its own, used when its file gives none (no key, or an empty matrix).
  copySix(d_.masses, reader.getArray<double>("Link", "mass", 6));
  // A missing key is caught here, so the error is about the key itself and not about a matrix with
  // 0 rows.
  reader.checkKey("Link", "center_of_mass");
  copyRows(reader, d_.centersOfMass, reader.getDoubleMatrix("Link", "center_of_mass"), "center_of_mass");
  const bool builtInInertia = d_.robotType == configuration::ROBOT_TYPE_ELM;
  if (!builtInInertia) reader.checkKey("Link", "inertia_matrix");
  const std::vector<std::vector<double>> inertia = reader.getDoubleMatrix("Link", "inertia_matrix");
  // The built-in table replaces only an entirely empty matrix. An ELM file giving three rows goes
  // to copyRows() and fails the load, as does an empty matrix for any other type.
  if (inertia.empty() && builtInInertia) {
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 9; ++k) d_.inertiaMatrices[i][k] = kElmInertia[i][k];
  } else {
    copyRows(reader, d_.inertiaMatrices, inertia, "inertia_matrix");
  }
  // Without the key, gravity is 9.82 along positive z. setGravity() can replace it later, which is
  // why it sits in a sequence lock and not in d_.
  gravity_.store(math::Vector3d(reader.getDoubleArray("Link", "gravity", {0.0, 0.0, 9.82})));

  copySix(d_.dhA, reader.getArray<double>("DH", "a", 6));
  copySix(d_.dhD, reader.getArray<double>("DH", "d", 6));
  copySix(d_.dhAlpha, reader.getArray<double>("DH", "alpha", 6));
  copySix(d_.homeOffsets, reader.getArray<double>("DH", "q_home_offset", 6));
  const std::vector<int32_t> directions =
      reader.getIntArray("DH", "joint_direction", std::vector<int32_t>(6, 0));
  // The first entry alone decides for the whole list. The all-zero default therefore selects the
  // built-in directions, and so does a file with [0, 1, 1, 1, 1, 1], which ends up as 1, 1, -1, 1,
  // 1, 1.
  if (directions[0] != 0) {
    for (int i = 0; i < 6; ++i) d_.jointDirections[i] = directions[i];
  } else {
    const double builtIn[6] = {1, 1, -1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) d_.jointDirections[i] = builtIn[i];
  }

  const std::vector<double> elbow = reader.getDoubleArray("Elbow", "offset", {0.0, 0.0, 0.0});
  for (int i = 0; i < 3; ++i) d_.elbowOffset[i] = elbow[i];
  d_.elbowRadius = reader.getDouble("Elbow", "radius", 0.0);

  // A present value is converted as unsigned ("0x" selects hexadecimal; a
  // failure gives 0); a missing one logs the default-value warning.
  reader.resetSuccess();
  const uint32_t checksum = reader.getUnsigned("RobotConfig", "Checksum", 0u);
  d_.robotConfigChecksum = checksum;
  // The flag was reset just before the checksum was read, so defaults used for earlier keys do not
  // trigger this message. The load goes on with checksum 0.
  if (!reader.succeeded()) {
    utility::log(1,
                 "Configuration::%s: RobotConfig CRC checksum not present in vkcontrol.conf, the "
                 "SCB will fault.\n",
                 "loadMainConfiguration");
  }

  readJointStateFiles();
  // A calibration request does not survive a load; it has to be made again afterwards.
  calibrationRequest_ = 0;
  d_.jointFileNames =
      reader.getStringArray("Joint", "joint", std::vector<std::string>(6, std::string()));
  loadJoints();
}

// Needs the file names and the configuration folder to be set. Names beyond the sixth are ignored,
// and with a shorter list the remaining joints are left untouched.
void Configuration::loadJoints() {
  for (std::size_t i = 0; i < d_.jointFileNames.size() && i < 6; ++i) {
    // Only the direct predecessor is compared. For the names A, A, B, A, joint 1 is copied from
    // joint 0, while joint 3 reads file A again.
    if (i != 0 && d_.jointFileNames[i] == d_.jointFileNames[i - 1]) {
      d_.joints[i] = d_.joints[i - 1];
      continue;
    }
    loadJoint(static_cast<int>(i), d_.configurationFolder + "/" + d_.jointFileNames[i]);
  }
}

// Reads and stores all values first and judges them afterwards, so a rejected value is already in
// the joint when the exception leaves this method.
void Configuration::loadJoint(int index, const std::string& path) {
  ConfigReader reader(path, true);
  JointParameters& joint = d_.joints[index];
  joint.index = index;

  int32_t size = reader.getInt("Joint", "size", -1);
  // An out-of-range size does not stop the load: 8 is logged and becomes -1, the same value a
  // missing key gives. An explicit -1 passes without a message.
  if (size < -1 || size > 7) {
    utility::log(1, "Configuration::%s: Joint_%d size is out of range. Valid range is %d .. %d.\n",
                 "loadJoint", index, 0, 7);
    size = -1;
  }
  joint.size = size;
  joint.min_limit = reader.getDouble("Joint", "min_limit", 0.0);
  joint.max_limit = reader.getDouble("Joint", "max_limit", 0.0);
  joint.v_max = reader.getDouble("Joint", "v_max", 0.0);
  joint.a_max = reader.getDouble("Joint", "a_max", 0.0);
  joint.torque_max = reader.getDouble("Joint", "torque_max", 0.0);
  joint.torque_window_min = reader.getDouble("Joint", "torque_window_min", 0.0);
  joint.torque_window_max = reader.getDouble("Joint", "torque_window_max", 0.0);
  joint.gear_ratio = reader.getDouble("Joint", "gear_ratio", 0.0);
  const std::vector<double> model =
      reader.getDoubleArray("Joint", "temperature_model_parameters", {1.0, 0.0, 0.0, 0.0});
  for (int i = 0; i < 4; ++i) joint.temperature_model_parameters[i] = model[i];
  joint.rotor_inertia = reader.getDouble("Motor", "rotor_inertia", 0.0);
  joint.winding_resistance = reader.getDouble("Motor", "winding_resistance", 0.0);
  // Mandatory even for a joint that is not present, because it is read before the presence test
  // below.
  joint.torque_constant = reader.requireDouble("Motor", "torque_constant");

  // An absent joint keeps what was read, but its values are not checked, so a placeholder file
  // with zero or odd values can load.
  if (!isJointPresent(index)) return;
  const std::string n = std::to_string(index);
  if (index < 0) throw std::runtime_error(n + " is not a valid joint ID for joint " + n + ".");
  // Equal limits are accepted. Both default to 0, so a file without the two keys passes this
  // check.
  if (joint.min_limit > joint.max_limit)
    throw std::runtime_error("Joint " + n +
                             " cannot have a lower max. position limit than min. position limit.");
  // For this value and the others tested with "< 0", zero is valid, so a missing key, which reads
  // as 0, passes.
  if (joint.v_max < 0) throw std::runtime_error(failText(joint.v_max, "max. speed", index));
  if (joint.a_max < 0) throw std::runtime_error(failText(joint.a_max, "max. acceleration", index));
  if (joint.torque_max < 0)
    throw std::runtime_error(failText(joint.torque_max, "max. torque", index));
  if (joint.torque_window_min < 0)
    throw std::runtime_error(failText(joint.torque_window_min, "min. torque window", index));
  if (joint.torque_window_max < 0)
    throw std::runtime_error(failText(joint.torque_window_max, "max. torque window", index));
  // Zero is refused here, unlike for the limits above. As the default is 0.0, a present joint
  // whose file lacks gear_ratio fails the load; NaN fails as well.
  if (!(joint.gear_ratio > 0))
    throw std::runtime_error(failText(joint.gear_ratio, "gear ratio", index));
  if (joint.rotor_inertia < 0)
    throw std::runtime_error(failText(joint.rotor_inertia, "rotor inertia", index));
  if (joint.winding_resistance < 0)
    throw std::runtime_error(failText(joint.winding_resistance, "winding resistance", index));
  if (!(joint.torque_constant > 0))
    throw std::runtime_error(failText(joint.torque_constant, "torque constant", index));
}

void Configuration::print() const {
  std::printf("\n##### conf : 'vkcontrolrc' #####\n\n");
  std::printf("[Joint]\n");
  std::printf("v_joint_default = %g\n", d_.defaultJointSpeed);
  std::printf("a_joint_default = %g\n\n", d_.defaultJointAcceleration);
  std::printf("[Tool]\n");
  std::printf("v_tool_default = %g\n", d_.defaultToolSpeed);
  std::printf("a_tool_default = %g\n", d_.defaultToolAcceleration);
  std::printf("eqradius = %g\n\n", d_.equivalentRadius);

  std::printf("[Link]\n");
  printList("mass", d_.masses, 6);
  std::printf("center_of_mass = [");
  for (int i = 0; i < 6; ++i) {
    const double* c = d_.centersOfMass[i];
    std::printf(i == 0 ? "[%g, %g, %g]" : ", [%g, %g, %g]", c[0], c[1], c[2]);
  }
  std::printf("]\n");
  std::printf("inertia_matrix = \n");
  for (int i = 0; i < 6; ++i) {
    const double* m = d_.inertiaMatrices[i];
    std::printf("[[%g, %g, %g], [%g, %g, %g], [%g, %g, %g]]\n", m[0], m[1], m[2], m[3], m[4], m[5],
                m[6], m[7], m[8]);
  }
  // One copy is taken so that the three printed components belong to the same stored vector even
  // if setGravity() runs meanwhile.
  const math::Vector3d gravity = getGravity();
  printList("gravity", gravity.data(), 3);
  std::printf("\n");

  std::printf("[DH]\n");
  printList("a", d_.dhA, 6);
  printList("d", d_.dhD, 6);
  printList("alpha", d_.dhAlpha, 6);
  printList("q_home_offset", d_.homeOffsets, 6);
  std::printf("\n");

  std::printf("[Elbow]\n");
  std::printf("offset = [%f, %f, %f]\n", d_.elbowOffset[0], d_.elbowOffset[1], d_.elbowOffset[2]);
  std::printf("radius = %g\n\n", d_.elbowRadius);

  for (int i = 0; i < 6; ++i) {
    // Follows the neighbour rule of loadJoints(): for A, A, B, B, B, C only joints 0, 2 and 5 are
    // printed. Joints past the end of the name list are printed too.
    if (i == 0 || i >= static_cast<int>(d_.jointFileNames.size()) ||
        d_.jointFileNames[i] != d_.jointFileNames[i - 1])
      printJoint(i);
  }

  std::printf("[Checksum]\n");
  std::printf("RobotConfig = %u\n", d_.robotConfigChecksum);
  std::printf("\n##### End of conf : 'vkcontrolrc' #####\n\n");
}

// The index must be 0 to 5, as the joint array is not range-checked. Only the name lookup is
// guarded: a joint without a listed file prints with an empty name.
void Configuration::printJoint(int index) const {
  const JointParameters& j = d_.joints[index];
  const std::string name =
      index < static_cast<int>(d_.jointFileNames.size()) ? d_.jointFileNames[index] : std::string();
  std::printf("##### joint[%i] : '%s' #####\n\n", index, name.c_str());
  std::printf("[Joint]\n");
  std::printf("min_limit = %g\n", j.min_limit);
  std::printf("max_limit = %g\n", j.max_limit);
  std::printf("v_max =  %g\n", j.v_max);
  std::printf("a_max =  %g\n", j.a_max);
  std::printf("torque_max = %g\n", j.torque_max);
  std::printf("torque_window_min = %g\n", j.torque_window_min);
  std::printf("torque_window_max = %g\n", j.torque_window_max);
  std::printf("gear_ratio = %g\n\n", j.gear_ratio);
  std::printf("[Motor]\n");
  std::printf("rotor_inertia = %g\n", j.rotor_inertia);
  std::printf("torque_constant = %g\n", j.torque_constant);
  std::printf("winding_resistance = %g\n\n", j.winding_resistance);
  // loadJoint() does not read these factors from the joint file; they are printed as the
  // JointParameters object holds them.
  std::printf("[Units]\n");
  std::printf("RADIANS_PER_JOINT_ENCODER_TICK= %g\n", j.RADIANS_PER_JOINT_ENCODER_TICK);
  std::printf("APOS_U_PER_JOINT_RADIAN = %g\n", j.APOS_U_PER_JOINT_RADIAN);
  std::printf("AVEL_U_PER_JOINT_RADIANS_PER_SECOND = %g\n", j.AVEL_U_PER_JOINT_RADIANS_PER_SECOND);
  std::printf("AMP_PER_ADC_UNIT = %g\n", j.AMP_PER_ADC_UNIT);
  std::printf("VOL_U_PER_VOLT = %g\n", j.VOL_U_PER_VOLT);
  std::printf("MOTOR_TEMP_U_PER_DEGREE = %g\n", j.MOTOR_TEMP_U_PER_DEGREE);
  std::printf("MOTOR_TEMP_OFFSET = %g\n\n", j.MOTOR_TEMP_OFFSET);
}
