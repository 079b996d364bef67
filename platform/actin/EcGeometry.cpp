#include "platform/actin/EcGeometry.h"

EcCoordinateSystemTransformation EcCoordinateSystemTransformation::rotationZ(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return EcCoordinateSystemTransformation({c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0}, EcVector{});
}

EcCoordinateSystemTransformation EcCoordinateSystemTransformation::rotationX(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return EcCoordinateSystemTransformation({1.0, 0.0, 0.0, 0.0, c, -s, 0.0, s, c}, EcVector{});
}

EcCoordinateSystemTransformation EcCoordinateSystemTransformation::operator*(
    const EcCoordinateSystemTransformation& o) const {
  std::array<double, 9> r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += rotation_[i * 3 + k] * o.rotation_[k * 3 + j];
      r[i * 3 + j] = sum;
    }
  return EcCoordinateSystemTransformation(r, rotate(o.translation_) + translation_);
}

EcCoordinateSystemTransformation EcCoordinateSystemTransformation::inverse() const {
  std::array<double, 9> r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = rotation_[j * 3 + i];
  EcCoordinateSystemTransformation inv(r, EcVector{});
  inv.translation_ = -inv.rotate(translation_);
  return inv;
}

EcVector EcCoordinateSystemTransformation::rotate(const EcVector& v) const {
  return {rotation_[0] * v.x + rotation_[1] * v.y + rotation_[2] * v.z,
          rotation_[3] * v.x + rotation_[4] * v.y + rotation_[5] * v.z,
          rotation_[6] * v.x + rotation_[7] * v.y + rotation_[8] * v.z};
}

EcCoordinateSystemTransformation EcCoordinateSystemTransformation::fromTransform3d(const math::Transform3d& t) {
  std::array<double, 9> r{};
  for (int i = 0; i < 9; ++i) r[i] = t.rotation.data()[i];
  return EcCoordinateSystemTransformation(r, EcVector{t.translation[0], t.translation[1], t.translation[2]});
}

math::Transform3d EcCoordinateSystemTransformation::toTransform3d() const {
  math::Transform3d t;
  for (int i = 0; i < 9; ++i) t.rotation.data()[i] = rotation_[i];
  t.translation[0] = translation_.x;
  t.translation[1] = translation_.y;
  t.translation[2] = translation_.z;
  return t;
}
