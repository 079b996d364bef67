/*
 * Measures how far an arm's predicted tool point and flange direction lie from a point on a
 * calibration board, and offers arm, tool frame and boards to a fit as one parameter set.
 * Construction fills the shared board list up to the needed index and resets the models to their
 * default selections. A fit then binds values, evaluates the error through errorWith, and unlinks.
 * Since models and list are shared between measurements, a change made through one is seen by the
 * others.
 */
#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "math/Constants.h"

namespace plateCalib {

// The captions cover the first 22 columns of a row from writeReport: 6 joints, 3 board
// coordinates, 6 errors, the rotation norm and 6 weights.
const char* const measurementTableHeader =
    "# |   Robot config  [rad] | Board [m] | Err pos [m]        | Err Rotation [rad]|    Weight         |\n"
    "# | j0  j1  j2  j3  j4 j5 |  x  y  z  |  x  y  z  rx ry rz |       rot         |  x  y  z rx ry rz |\n";

namespace {

// Runs in the constructor's initializer list, before any board is created. Without the check, -1
// would turn into a huge unsigned index and the loop would go on appending boards. With a bound of
// 64, index 63 passes and 64 throws.
unsigned checkedBoardIndex(int index, int bound) {
  if (index < 0 || index >= bound)
    throw std::out_of_range("measurementRelativePosFrames: board index " + std::to_string(index) + " out of range");
  return static_cast<unsigned>(index);
}

// A missing component reads as not-a-number, so it cannot be mistaken for a perfect zero error.
double element(const calibUtil::vector<double>& e, uint32_t i) {
  return i < e.size ? e.data[i] : std::numeric_limits<double>::quiet_NaN();
}

// |e3, e4, e5|, 0 for a vector without rotation part.
double rotationNorm(const calibUtil::vector<double>& e) {
  double sum = 0.0;
  for (uint32_t i = 3; i < e.size && i < 6; ++i) sum += e.data[i] * e.data[i];
  return std::sqrt(sum);
}

}  // namespace

template <class V>
measurementRelativePosFrames<V>::measurementRelativePosFrames(kinematicsCalib::robot* r,
                                                              const calibUtil::vector<double>& q,
                                                              std::vector<kinematicsCalib::frame*>* frames,
                                                              int frameIndex, kinematicsCalib::frame* tcpFrame,
                                                              double x, double y, double z, int tag)
    : calibGeneral::measurement<V>(tag, 6, 0.001),
      _q(q),
      _robot(r),
      _frames(frames),
      _frameIndex(checkedBoardIndex(frameIndex, maxBoards)),
      _tcpFrame(tcpFrame),
      _frame(nullptr),
      _relativePos(x, y, z) {
  if (_frames == nullptr) throw std::invalid_argument("measurementRelativePosFrames: no board list");
  // The name takes the list size before the append: with one board present and index 2, this adds
  // "Calibration frame 1" and then "Calibration frame 2". The unique_ptr deletes the board if
  // push_back throws; afterwards the list holds the pointer.
  while (_frameIndex >= _frames->size()) {
    auto board = std::make_unique<kinematicsCalib::frameXYZ>("Calibration frame " + std::to_string(_frames->size()));
    _frames->push_back(board.get());
    board.release();
  }
  _frame = (*_frames)[_frameIndex];
  // Each new measurement resets the shared tool frame's rotations and its board's z value and
  // flags. Custom selections and start values therefore have to be set after the last measurement
  // has been created.
  measurementRelativePosFrames::setDefaultSelections();
}

// Spanning all boards gives every measurement on the same models and list the same value layout,
// so one of them can bind the vector for the whole set. The order is robot, tool frame, board 0,
// board 1 and so on; appending a board can change the expected size, so earlier vectors may no
// longer fit.
template <class V>
kinematicsCalib::modelParts measurementRelativePosFrames<V>::valueParts() const {
  kinematicsCalib::modelParts parts{_robot, _tcpFrame};
  for (kinematicsCalib::frame* board : *_frames) parts.push_back(board);
  return parts;
}

// Flags saved and restored through one measurement leave the other boards' flags alone. For the
// same reason getSelected can list fewer parameters than getSelectedSize counts.
template <class V>
kinematicsCalib::modelParts measurementRelativePosFrames<V>::selectionParts() const {
  return {_robot, _tcpFrame, _frame};
}

template <class V>
unsigned measurementRelativePosFrames<V>::getSelectedSize() const {
  return kinematicsCalib::selectedSize(valueParts());
}

template <class V>
V measurementRelativePosFrames<V>::getSelectedValueList() const {
  return kinematicsCalib::selectedValueList(valueParts());
}

template <class V>
bool measurementRelativePosFrames<V>::setSelectedPtrs(const V& x) {
  // The models refer to x after a successful bind, so it must outlive the binding, which
  // unlinkValues ends.
  if (kinematicsCalib::bindSelected(valueParts(), x)) return true;
  comm::calibLog() << comm::timeOfDay() << " " << " measurementRelativePosFrames<V>::setSelectedPtrs returned false"
                   << "\n";
  return false;
}

template <class V>
void measurementRelativePosFrames<V>::unlinkValues() {
  kinematicsCalib::unlinkAll(valueParts());
}

template <class V>
math::Vector3d measurementRelativePosFrames<V>::errorPos(const math::Transform3d& t) const {
  // Only the translation of the tool frame is used, here and in the whole error; its rotation
  // parameters influence no component.
  const math::Vector3d tool = t * _tcpFrame->getTranslation();
  const math::Vector3d board = _frame->transform() * _relativePos;
  return tool - board;
}

template <class V>
math::Vector3d measurementRelativePosFrames<V>::errorRot(const math::Transform3d& t) const {
  // Column 2 is the flange z axis in the base frame. With z axis (0, 0, -1) and normal (0, 0, 1)
  // the sum is zero; a tilt of 0.01 rad gives a length of about 0.01, and equal directions give 2.
  // A turn about the flange z axis does not show.
  return t.rotation.getColumn(2) + _frame->getPlaneNormal();
}

// The robot is a parameter so that writeReport can evaluate the same joints with the nominal arm;
// tool frame and board are the current ones in both cases.
template <class V>
calibUtil::vector<double> measurementRelativePosFrames<V>::errorWith(const kinematicsCalib::robot& r,
                                                                     const calibUtil::vector<double>& q) const {
  if (q.size < 6) {
    calibUtil::vector<double> sink(6);
    q.split(sink);  // the split message
    return kinematicsCalib::notANumber(6);
  }
  const math::Transform3d t = kinematicsCalib::flangeTransform(r, q);
  const math::Vector3d p = errorPos(t);
  const math::Vector3d n = errorRot(t);
  calibUtil::vector<double> e(6);
  for (uint32_t i = 0; i < 3; ++i) {
    e.data[i] = p[i];
    e.data[3 + i] = n[i];
  }
  return e;
}

template <class V>
calibUtil::vector<double> measurementRelativePosFrames<V>::errorVector(const calibUtil::vector<double>& q) const {
  return errorWith(*_robot, q);
}

template <class V>
calibUtil::vector<double> measurementRelativePosFrames<V>::errorVector() const {
  return errorWith(*_robot, _q);
}

template <class V>
double measurementRelativePosFrames<V>::error2() const {
  calibUtil::vector<double> e = errorVector();
  const double s = this->sigma;
  // The factors bring the components to a common scale: 0.0002 m in x or y, 0.001 m in z and 0.002
  // in rotation each become sigma. For a sigma of 0.001 the factors are 5, 5, 1 and 0.5. Only the
  // local copy is scaled; errorVector and the report keep raw values.
  e.data[0] *= s / 0.0002;
  e.data[1] *= s / 0.0002;
  e.data[2] *= s / 0.001;
  e.data[3] *= s / 0.002;
  e.data[4] *= s / 0.002;
  e.data[5] *= s / 0.002;
  const calibUtil::vector<double>& w = this->weights;
  const uint32_t count = std::min<uint32_t>(w.size, e.size);
  double sum = 0.0;
  for (uint32_t i = 0; i < count; ++i) sum += w.data[i] * e.data[i] * e.data[i];
  return sum;
}

template <class V>
std::string measurementRelativePosFrames<V>::getDataHeader() const {
  return measurementTableHeader;
}

template <class V>
std::string measurementRelativePosFrames<V>::errorToString(const calibUtil::vector<double>& e) const {
  std::ostringstream s;
  s << "pos[m] ( " << element(e, 0) << ", " << element(e, 1) << ", " << element(e, 2) << " )"
    << " rot[rad] ( " << rotationNorm(e) << " )";
  return s.str();
}

template <class V>
void measurementRelativePosFrames<V>::setDefaultSelections() {
  // The tool translation keeps its values and merely drops out of the fit.
  _tcpFrame->selectAll(false);
  for (unsigned i = 0; i < 3; ++i) _tcpFrame->getParameter(i)->value = 0.0;
  _frame->selectAll(true);
  // The board is shared, so this overwrites a z value already fitted for it. Its other five values
  // are kept as start values.
  _frame->getParameter(5)->value = -0.45;
  // Only parameter 0 of these two joints is touched; the robot's remaining flags stay as the
  // caller set them.
  _robot->getJoint(0)->setSelected(0, false);
  _robot->getJoint(5)->setSelected(0, false);
}

template <class V>
void measurementRelativePosFrames<V>::printToLog() const {
  comm::calibrationFileHandler& log = comm::calibLog();
  const calibUtil::vector<double> e = errorVector();
  log << comm::timeOfDay() << " " << "  measurementRelativePosFrames::error2:       " << error2() << "\n";
  log << comm::timeOfDay() << " " << "  measurementRelativePosFrames::errorPos:        " << "[" << e.data[0] << ", "
      << e.data[1] << ", " << e.data[2] << "]" << "\n";
  log << comm::timeOfDay() << " " << "  measurementRelativePosFrames::errorRot:        " << "[" << e.data[3] << ", "
      << e.data[4] << ", " << e.data[5] << "]" << "\n";
  log << comm::timeOfDay() << " " << "  measurementRelativePosFrames::_relativePos: " << "[" << _relativePos[0]
      << ", " << _relativePos[1] << ", " << _relativePos[2] << "]" << "\n";
  log << comm::timeOfDay() << " " << "  measurementRelativePosFrames::getQ:         [ ";
  for (uint32_t i = 0; i < _q.size; ++i) {
    if (i > 0) log << comm::timeOfDay() << " " << ", ";
    // Radians are converted to degrees for display, so a stored value of pi / 2 appears as 90.
    log << comm::timeOfDay() << " " << 180.0 * _q.data[i] / math::PI;
  }
  log << comm::timeOfDay() << " " << " ]" << " size: " << _q.size << "\n";
  log << comm::timeOfDay() << " " << "  Weights: " << this->weights << "\n";
}

template <class V>
void measurementRelativePosFrames<V>::writeReport(std::vector<std::stringstream*>& streams) {
  // The board is looked up by pointer rather than by _frameIndex, so the row follows its present
  // place in the list: if board 0 is removed, rows of the former board 2 go to stream 1.
  const auto found = std::find(_frames->begin(), _frames->end(), _frame);
  if (found == _frames->end()) return;  // the board has left the list
  const std::size_t k = static_cast<std::size_t>(found - _frames->begin());
  // One stream per listed board guarantees that index k exists, even if boards before it have
  // written nothing yet. The streams belong to the owner of the list, who has to delete them.
  while (streams.size() < _frames->size()) {
    auto stream = std::make_unique<std::stringstream>();
    streams.push_back(stream.get());
    stream.release();
  }
  if (streams[k] == nullptr) streams[k] = new std::stringstream;
  std::stringstream& s = *streams[k];
  // Twenty significant digits exceed the 17 a double needs to be read back unchanged.
  s.precision(20);
  s << std::defaultfloat;
  for (uint32_t i = 0; i < _q.size; ++i) s << _q.data[i] << " ";
  for (int i = 0; i < 3; ++i) s << _relativePos[i] << " ";
  const calibUtil::vector<double> e = errorVector();
  for (uint32_t i = 0; i < 6; ++i) s << e.data[i] << " ";
  s << rotationNorm(e) << " ";
  for (uint32_t i = 0; i < this->weights.size; ++i) s << this->weights.data[i] << " ";
  // The same point with the arm's nominal model.
  const std::unique_ptr<kinematicsCalib::robot> nominal(_robot->cloneNominal());
  // Only the arm model differs from the first error, so comparing the two shows what the fitted
  // arm parameters change at this point. The clone is deleted on return.
  const calibUtil::vector<double> en = errorWith(*nominal, _q);
  for (uint32_t i = 0; i < 6; ++i) s << en.data[i] << " ";
  s << rotationNorm(en) << " ";
  s << "\n";
}

template <class V>
calibUtil::vector<bool> measurementRelativePosFrames<V>::getSelections() const {
  return kinematicsCalib::selectionsOf(selectionParts());
}

template <class V>
calibUtil::vector<std::string> measurementRelativePosFrames<V>::getSelectedNames() const {
  return kinematicsCalib::selectedNamesOf(selectionParts());
}

template <class V>
calibUtil::vector<calibGeneral::parameter*> measurementRelativePosFrames<V>::getSelected() const {
  return kinematicsCalib::selectedOf(selectionParts());
}

// The flags must follow the order robot, tool frame, own board, as getSelections returns them.
template <class V>
bool measurementRelativePosFrames<V>::setSelections(const calibUtil::vector<bool>& flags) {
  return kinematicsCalib::setSelectionsOf(selectionParts(), flags);
}

template <class V>
void measurementRelativePosFrames<V>::setPreFitSelections() {
  // After the default selections, this leaves the boards as the only thing to fit. The board flags
  // are not set here, so they must already be on.
  _robot->selectAll(false);
}

// The template bodies live in this source file; using another vector type requires another
// instantiation line.
template class measurementRelativePosFrames<math::VectorNd>;

}  // namespace plateCalib
