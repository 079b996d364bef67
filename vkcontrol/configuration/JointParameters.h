#pragma once
// The limits and motor data of one joint. The configuration holds six (joint
// 0 = base ... 5 = wrist 3). Filled from the joint files; the joint boards'
// messages add the motor torque constant, the friction coefficients and the
// hardware-information values. A plain record in memory only, copied by value.

#include <cstdint>

struct JointParameters {
  int32_t index = 0;
  int32_t size = -1;  // size class: -1 = no joint, else 0 to 7
  double min_limit = 0.0;
  double max_limit = 0.0;
  double v_max = 0.0;
  double a_max = 0.0;
  double torque_max = 0.0;
  double torque_window_min = 0.0;
  double torque_window_max = 0.0;
  double gear_ratio = 0.0;
  double temperature_model_parameters[4] = {};
  // The joint board's hardware configuration items, held in the order of the
  // items 4, 2, 3, 0, 1; use hardwareItem() to reach an item by its id.
  int32_t hardware_information[5] = {};
  double rotor_inertia = 0.0;
  double torque_constant = 0.0;
  double winding_resistance = 0.0;
  double friction_coefficients[6] = {};
  // Conversion factors printed by the joint dump; not filled by the
  // configuration.
  double RADIANS_PER_JOINT_ENCODER_TICK = 0.0;
  double APOS_U_PER_JOINT_RADIAN = 0.0;
  double AVEL_U_PER_JOINT_RADIANS_PER_SECOND = 0.0;
  double AMP_PER_ADC_UNIT = 0.0;
  double VOL_U_PER_VOLT = 0.0;
  double MOTOR_TEMP_U_PER_DEGREE = 0.0;
  double MOTOR_TEMP_OFFSET = 0.0;

  // Slot of hardware item `id` (0 to 4) in hardware_information.
  static constexpr int hardwareItemSlot(int id) {
    constexpr int slots[5] = {3, 4, 1, 2, 0};  // items 4, 2, 3, 0, 1 in order
    return slots[id];
  }
  int32_t& hardwareItem(int id) { return hardware_information[hardwareItemSlot(id)]; }
  int32_t hardwareItem(int id) const { return hardware_information[hardwareItemSlot(id)]; }
};
