/*
 * Checks the arm models as a whole: nominal layout, selections spread over the joints, conversion
 * to and from DH lists, rebuilding from transforms, and copying. Two tools carry most of the
 * tests: snapshot() turns the state of the joints into text so that an unwanted change shows as a
 * difference, and chainAt() multiplies the joint transforms so that models with different
 * parameters can be compared by the pose they produce. Many calls also write to standard output,
 * which is captured to inspect it or to keep it out of the test output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

using namespace kinematicsCalib;
using calibtest::CalibLogReader;
using calibtest::kPi;
using calibtest::near;

constexpr double kDeg5 = kPi / 36.0;
constexpr double kDeg01 = kPi / 1800.0;
constexpr double kDeg025 = kPi / 720.0;

std::unique_ptr<Vk> birchVk(const std::string& name = "Robot1") {
  using D = BirchDimensions;
  return std::make_unique<Vk>(name, "BIRCH", D::d1, D::a2, D::a3, D::d4, D::d5, D::d6);
}

// Everything a failed rebuild must leave as it was.
std::string snapshot(const robot& r) {
  std::ostringstream s;
  // With 17 significant digits different doubles give different text, so equal snapshots mean
  // equal values and not merely close ones.
  s.precision(17);
  for (int i = 0; i < 6; ++i) {
    const joint* j = r.getJoint(i);
    s << j->getName() << "/" << j->getKind() << ":";
    for (unsigned k = 0; k < j->getParameterSize(); ++k) {
      const calibGeneral::parameter* p = j->getParameter(k);
      // Uses get(), so a linked parameter appears with the value it is linked to.
      s << " " << p->name << "=" << p->get() << "," << p->tolerance << "," << p->selected << "," << p->uncertainty;
    }
    s << "\n";
  }
  return s.str();
}

// Turns every joint by the same angle q and multiplies from joint 0 outwards; the order matters
// because transforms do not commute.
math::Transform3d chainAt(const robot& r, double q) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q);
  return t;
}

math::Vector6d randomAngles(std::mt19937& engine) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  math::Vector6d q;
  for (int i = 0; i < 6; ++i) q[i] = u(engine);
  return q;
}

// Small random changes of every parameter, as a fit makes them; joint 5's
// a and alpha stay 0 as the dual-robot fit keeps them.
void perturb(robot& r, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> u(-0.01, 0.01);
  for (int i = 0; i < 6; ++i)
    for (unsigned k = 0; k < r.getJoint(i)->getParameterSize(); ++k) {
      // The skip goes by index, so it also leaves parameters 1 and 3 alone when joint 5 is of the
      // six-parameter kind, as in BIRCH_KIN_A2.
      if (i == 5 && (k == 1 || k == 3)) continue;
      // Changes the parameter's own value, which get() returns as long as the parameter is not
      // linked elsewhere.
      r.getJoint(i)->getParameter(k)->value += u(engine);
    }
}

calibUtil::vector<bool> allFlags(const robot& r, bool value) {
  calibUtil::vector<bool> f(static_cast<uint32_t>(r.getParameterSize()));
  for (uint32_t i = 0; i < f.size; ++i) f[i] = value;
  return f;
}

TEST(RobotModel, NominalLayoutNamesAndDefaultTolerances) {
  const auto vk = birchVk();
  const char* names[] = {"Base", "Shoulder", "Elbow", "Wrist 1", "Wrist 2", "Wrist 3"};
  // Joints of kind 1 have four parameters here and those of kind 3 have five, which gives the 4 +
  // 5 + 5 + 4 + 4 + 4 = 26 checked below.
  const int kinds[] = {1, 3, 3, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(vk->getJoint(i)->getName(), names[i]);
    EXPECT_EQ(vk->getJoint(i)->getKind(), kinds[i]);
  }
  EXPECT_EQ(vk->getModel(), "BIRCH");
  EXPECT_EQ(vk->getParameterSize(), 26);
  EXPECT_EQ(vk->getSelectedSize(), 0);
  EXPECT_EQ(vk->values.size, 6u);
  EXPECT_EQ(vk->values[5], 0.0);

  // One row per joint, as long as the joint has parameters. Joints 1 and 2 differ only in the last
  // entry, 0.25 against 0.1 degree.
  const std::vector<std::vector<double>> vkTolerances = {{kDeg5, 5e-5, 2e-4, kDeg01},
                                                         {kDeg5, kDeg01, 2.5e-4, 0.022, kDeg025},
                                                         {kDeg5, kDeg01, 2.5e-4, 0.022, kDeg01},
                                                         {kDeg5, 5e-5, 1.2e-4, kDeg01},
                                                         {kDeg5, 5e-5, 1.2e-4, kDeg01},
                                                         {kDeg5, 5e-5, 1.2e-4, kDeg01}};
  for (int i = 0; i < 6; ++i)
    for (unsigned k = 0; k < vkTolerances[i].size(); ++k)
      EXPECT_EQ(vk->getJoint(i)->getParameter(k)->tolerance, vkTolerances[i][k]) << i << "," << k;

  const BIRCH_KIN_A2 a2("corr");
  EXPECT_EQ(a2.getModel(), "BIRCH-KIN-A");
  EXPECT_EQ(a2.getJoint(5)->getKind(), 4);
  // The last joint is described by six parameters here, and the last of them holds the length that
  // Vk keeps as d of its joint 5.
  EXPECT_EQ(a2.getJoint(5)->getParameter(5)->value, 0.0823);
  EXPECT_EQ(a2.getJoint(1)->getParameter(0)->tolerance, 0.0);  // Dtheta left alone
  EXPECT_EQ(a2.getJoint(2)->getParameter(0)->tolerance, 0.0);
  EXPECT_EQ(a2.getJoint(2)->getParameter(1)->tolerance, kDeg01);
  const double rpyTolerances[] = {kDeg5, kDeg01, kDeg01, 5e-5, 5e-5, 1.2e-4};
  for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(a2.getJoint(5)->getParameter(k)->tolerance, rpyTolerances[k]);

  const BIRCH_KIN_A a("plate");
  EXPECT_EQ(a.getJoint(1)->getKind(), 2);
  EXPECT_EQ(a.getJoint(3)->getName(), "Joint 3");
  for (int i = 0; i < 6; ++i)
    for (unsigned k = 0; k < a.getJoint(i)->getParameterSize(); ++k)
      EXPECT_EQ(a.getJoint(i)->getParameter(k)->tolerance, 0.0);

  // All three describe the same nominal arm.
  for (double q : {-2.0, 0.0, 1.3}) {
    // The parameters differ between the models, so the resulting poses are compared, at several
    // angles, instead of the values.
    EXPECT_TRUE(near(chainAt(a, q), chainAt(*vk, q), 1e-15));
    EXPECT_TRUE(near(chainAt(a2, q), chainAt(*vk, q), 1e-15));
  }
}

TEST(RobotModel, SelectionsAreSplitOverTheJointsInParameterOrder) {
  auto vk = birchVk();
  vk->getJoint(0)->setSelected(0, true);
  vk->getJoint(2)->setSelected(4, true);
  vk->getJoint(5)->setSelected(2, true);
  const auto names = vk->getSelectedNames();
  ASSERT_EQ(names.size, 3u);
  EXPECT_EQ(names[0], "Robot1 - Base - theta");
  EXPECT_EQ(names[1], "Robot1 - Elbow - alpha");
  EXPECT_EQ(names[2], "Robot1 - Wrist 3 - d");
  const auto selected = vk->getSelected();
  ASSERT_EQ(selected.size, 3u);
  EXPECT_EQ(selected[1], vk->getJoint(2)->getParameter(4));
  const math::VectorNd values = vk->getSelectedValueList();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2], BirchDimensions::d6);

  const auto flags = vk->getSelections();
  ASSERT_EQ(flags.size, 26u);
  EXPECT_TRUE(flags[0]);
  // The flags run joint by joint: joint 2 starts at 4 + 5 = 9, so its parameter 4 is flag 13. The
  // d of joint 5 is flag 22 + 2 = 24, the last but one of 26.
  EXPECT_TRUE(flags[4 + 5 + 4]);
  EXPECT_TRUE(flags[25 - 1]);
  const std::string before = snapshot(*vk);
  EXPECT_TRUE(vk->setSelections(flags));
  // Writing back the flags just read must leave the whole state as it was, not only the selection.
  EXPECT_EQ(snapshot(*vk), before);

  calibUtil::vector<bool> pattern = allFlags(*vk, false);
  pattern[4] = true;   // joint 1, Dtheta
  pattern[25] = true;  // joint 5, alpha
  EXPECT_TRUE(vk->setSelections(pattern));
  EXPECT_EQ(vk->getSelectedSize(), 2);
  EXPECT_TRUE(vk->getJoint(1)->getParameter(0)->selected);
  EXPECT_TRUE(vk->getJoint(5)->getParameter(3)->selected);

  // One flag too many: two entries, nothing changes.
  calibUtil::vector<bool> tooLong(27);
  const std::string kept = snapshot(*vk);
  CalibLogReader log;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(vk->setSelections(tooLong));
  testing::internal::GetCapturedStdout();
  // The given size comes first, then the expected one.
  EXPECT_EQ(log.text(), "Error - robot::setSelections() size does not match 27:26\n");
  EXPECT_EQ(log.entries(), 2);
  EXPECT_EQ(snapshot(*vk), kept);

  vk->selectAll(true);
  EXPECT_EQ(vk->getSelectedSize(), 26);
  vk->selectAll(false);
  EXPECT_EQ(vk->getSelectedSize(), 0);
}

TEST(RobotModel, GroupValuesUnlinkingAndTextForms) {
  auto vk = birchVk();
  vk->getJoint(3)->setSelected(2, true);
  double trial[1] = {0.5};
  double* cursor = trial;
  // Links the d of joint 3 to trial[0], so the group values below must show 0.5 instead of the
  // nominal length.
  vk->getJoint(3)->setSelectedPtrs(cursor);
  const auto groups = vk->getGroupValues();
  ASSERT_EQ(groups.size, 6u);
  EXPECT_EQ(groups[3].first, vk->getJoint(3));
  ASSERT_EQ(groups[3].second.size, 4u);
  EXPECT_EQ(groups[3].second[2], 0.5);
  vk->unlinkValues();
  // Comes after unlinking, so the parameter has to keep 0.5.
  trial[0] = 0.7;
  EXPECT_EQ(vk->getJoint(3)->getParameter(2)->get(), 0.5);

  std::ostringstream s;
  vk->print(s);
  // rfind with position 0 can match at the start only, so this tests for a prefix.
  EXPECT_EQ(s.str().rfind("Robot1 has 1 selected parameter \nBase\n   theta = 0 rad\n", 0), 0u);
  EXPECT_NE(s.str().find("Wrist 1\n   theta = 0 rad\n   a = 0 m\n * d = 0.5 m\n"), std::string::npos);

  vk->selectAll(false);
  CalibLogReader log;
  testing::internal::CaptureStdout();
  vk->printSelected();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string text = log.text();
  EXPECT_EQ(text.rfind("Robot1 has 0 selected parameter \nBase\n   theta = 0 rad\n", 0), 0u) << text;
  // One " = " per parameter: with nothing selected, the report still lists all 26.
  EXPECT_EQ(calibtest::occurrences(text, " = "), 26);
  EXPECT_EQ(out.find("Robot1"), std::string::npos);
}

TEST(RobotModel, GetDHCombinesASeventhSetIntoTheSixth) {
  auto vk = birchVk();
  CalibLogReader log;
  testing::internal::CaptureStdout();
  const DHParameterList nominal = vk->getDH(true);
  ASSERT_EQ(nominal.size(), 6);
  const double expectedD[] = {0.089159, 0.0, 0.0, 0.10915, 0.09465, 0.0823};
  const double expectedA[] = {0.0, -0.425, -0.39225, 0.0, 0.0, 0.0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(nominal.get(i).d, expectedD[i], 1e-15);
    EXPECT_NEAR(nominal.get(i).a, expectedA[i], 1e-15);
  }

  // A last joint turned beyond a quarter turn leaves a residual of pi.
  vk->getJoint(5)->getParameter(0)->value = 2.0;
  const DHParameterList seven = vk->getDH(false);
  const DHParameterList six = vk->getDH(true);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(seven.size(), 7);
  ASSERT_EQ(six.size(), 6);
  // Combining adds the seventh set to the sixth entry by entry and leaves the earlier sets alone.
  EXPECT_EQ(six.get(5), seven.get(5) + seven.get(6));
  EXPECT_EQ(six.get(4), seven.get(4));
  // Called without joint angles, the combined list must still give the pose of the model with its
  // joints at 0.
  EXPECT_TRUE(near(six.transform(calibUtil::vector<double>()), chainAt(*vk, 0.0), 1e-12));
  // One line for each of the three getDH calls above, whether or not the sets were combined.
  EXPECT_EQ(calibtest::occurrences(log.text(), "DH conversion succeeded["), 3);

  DHParameterList eight;
  // Set i holds i, 10 i, 100 i and 0.5 i, so a sum tells which sets went into it.
  for (int i = 0; i < 8; ++i) eight.add(i, 10.0 * i, 100.0 * i, 0.5 * i);
  const DHParameterList combined = combineLastSets(eight);
  ASSERT_EQ(combined.size(), 6);
  // Sets 5 and 6 are added, 5 + 6 = 11 and 50 + 60 = 110; the eighth set does not enter the
  // result.
  EXPECT_EQ(combined.get(5), DHParameters(11.0, 110.0, 1100.0, 5.5));
  EXPECT_EQ(combined.get(2), eight.get(2));
  DHParameterList five;
  for (int i = 0; i < 5; ++i) five.add(i, 0, 0, 0);
  // With no more than six sets there is nothing to combine, so the list keeps its length.
  EXPECT_EQ(combineLastSets(five).size(), 5);
}

TEST(RobotModel, SetDHOfItsOwnDHListRebuildsTheSameArm) {
  for (bool perturbed : {false, true}) {
    SCOPED_TRACE(perturbed);
    auto source = birchVk();
    if (perturbed) perturb(*source, 77);
    testing::internal::CaptureStdout();
    const DHParameterList list = source->getDH(true);
    auto target = birchVk("Robot2");
    // An odd tolerance here and a selection on joint 4 below, so that the checks can tell whether
    // the rebuild resets both.
    target->getJoint(2)->getParameter(3)->tolerance = 42.0;
    target->getJoint(4)->setSelected(1, true);
    // Created after the getDH call, so that call's conversion line is not part of the text
    // compared below.
    CalibLogReader log;
    const bool ok = target->setDH(list);
    // Ends the capture before the assertion: a failing ASSERT returns at once, and googletest
    // allows one active capture at a time.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(log.text(), "Initializing of robot parameter succeed\n");
    // The rebuild replaces names such as Base and Shoulder by plain joint numbers.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(target->getJoint(i)->getName(), "Joint " + std::to_string(i));
    // The rebuild brings back the default tolerances, so the 42.0 set above is gone, as is the
    // selection.
    EXPECT_EQ(target->getJoint(2)->getParameter(3)->tolerance, 0.022);
    EXPECT_EQ(target->getJoint(1)->getParameter(0)->tolerance, kDeg5);
    EXPECT_EQ(target->getSelectedSize(), 0);
    std::mt19937 engine(5);
    for (int k = 0; k < 20; ++k) {
      const math::Vector6d q = randomAngles(engine);
      const math::Vector6d a = source->forwardKinematics(q, math::Transform3d());
      const math::Vector6d b = target->forwardKinematics(q, math::Transform3d());
      // Positions are compared one by one; the orientation is compared through the length of the
      // rotation part of poseError.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
      const math::Vector6d e = poseError(a, b);
      EXPECT_NEAR(std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]), 0.0, 1e-12);
    }
  }
}

TEST(RobotModel, TooFewTransformsAndRejectedChainsChangeNothing) {
  std::vector<std::unique_ptr<robot>> models;
  models.push_back(birchVk());
  models.push_back(std::make_unique<BIRCH_KIN_A>("plate"));
  models.push_back(std::make_unique<BIRCH_KIN_A2>("corr"));
  for (auto& m : models) {
    SCOPED_TRACE(m->getModel() + " " + m->getName());
    perturb(*m, 3);
    // Selection, tolerance and uncertainty are all moved off their defaults, so a refused rebuild
    // that resets any of them shows up in the snapshot.
    m->getJoint(1)->setSelected(2, true);
    m->getJoint(0)->getParameter(1)->tolerance = 0.125;
    m->getJoint(3)->getParameter(0)->uncertainty = 0.25;
    const std::string before = snapshot(*m);

    testing::internal::CaptureStdout();
    // The combined list gives exactly six transforms, a valid input from which the two rejected
    // inputs are made.
    const calibUtil::vector<math::Transform3d> six = m->getDH(true).getTransforms();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(six.size, 6u);

    CalibLogReader quiet;
    calibUtil::vector<math::Transform3d> five(5);
    for (uint32_t i = 0; i < 5; ++i) five[i] = six[i];
    EXPECT_FALSE(m->initFromTransforms(five));
    // Too few transforms are refused without writing anything to the log.
    EXPECT_EQ(quiet.rawSince(), "");

    // A seventh half turn about z matches the reference only at the ends of
    // the check range (-pi and pi).
    calibUtil::vector<math::Transform3d> seven = six;
    seven.append(calibtest::rz(kPi));
    CalibLogReader log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m->initFromTransforms(seven));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(snapshot(*m), before);
    const std::string text = log.text();
    EXPECT_NE(text.find("Initializing of robot parameters fault\n"), std::string::npos) << text;
    const std::size_t newAt = text.find("new: \n"), originalAt = text.find("original: \n");
    // The single selected parameter is the one set on joint 1 above, so the report describes the
    // model as it was before the attempt.
    const std::size_t reportAt = text.find(m->getName() + " has 1 selected parameter \n");
    ASSERT_NE(newAt, std::string::npos);
    ASSERT_NE(originalAt, std::string::npos);
    ASSERT_NE(reportAt, std::string::npos);
    EXPECT_EQ(text.find("succeed"), std::string::npos);
    // The model text alone does not tell the two corrected arms apart, since BIRCH_KIN_A2 reports
    // the same one; the kind of joint 1 does.
    if (m->getModel() == "BIRCH-KIN-A" && m->getJoint(1)->getKind() == 2) {
      // The plate model: partial-chain lines, the fault report with the
      // selection report last.
      EXPECT_EQ(calibtest::occurrences(text, "\nERROR robot initializing test\n"), 9);
      EXPECT_NE(text.find("\nInitializing of robot parameters fault\n"), std::string::npos);
      EXPECT_LT(text.rfind("original: \n"), reportAt);
    } else {
      // These models write the new chain first, then the selection report, then the original
      // chain.
      EXPECT_LT(newAt, reportAt);
      EXPECT_LT(reportAt, originalAt);
    }
    // The chains of the fault report are those at theta = pi, where they
    // agree.
    const math::Transform3d atPi = chainAt(*m, kPi);
    std::ostringstream chainText;
    chainText.precision(20);
    chainText << atPi;
    // Looks for just the first ten characters of the printed transform, so rounding in the later
    // digits does not matter.
    EXPECT_NE(text.find(chainText.str().substr(0, 10)), std::string::npos);

    // The same six transforms are accepted.
    testing::internal::CaptureStdout();
    // Shows that the refusal came from the extra transform, and that the model can still be
    // rebuilt after a failed attempt.
    EXPECT_TRUE(m->initFromTransforms(six));
    testing::internal::GetCapturedStdout();
  }
}

TEST(RobotModel, PlateModelRebuildSucceedsWithItsOwnLineAndNoTolerances) {
  BIRCH_KIN_A plate("plate");
  perturb(plate, 8);
  testing::internal::CaptureStdout();
  calibUtil::vector<math::Transform3d> six = plate.getDH(true).getTransforms();
  CalibLogReader log;
  EXPECT_TRUE(plate.initFromTransforms(six));
  testing::internal::GetCapturedStdout();
  // This model starts its line with a line break, unlike the line that setDH writes for Vk.
  EXPECT_EQ(log.text(), "\nInitializing of robot parameter succeed\n");
  // Where Vk restores default tolerances after a rebuild, the plate model leaves them at 0.
  EXPECT_EQ(plate.getJoint(0)->getParameter(0)->tolerance, 0.0);
}

TEST(RobotModel, CloneIsNominalAndTheCopyCarriesTheCalibratedValues) {
  auto vk = birchVk();
  perturb(*vk, 12);
  vk->getJoint(4)->setSelected(3, true);
  vk->getJoint(0)->getParameter(2)->tolerance = 9.0;

  std::unique_ptr<robot> clone(vk->clone());
  ASSERT_NE(dynamic_cast<Vk*>(clone.get()), nullptr);
  EXPECT_EQ(clone->getName(), "Robot1");
  EXPECT_EQ(clone->getModel(), "BIRCH");
  // The clone takes over name and model text but none of the changes above: values, selection and
  // tolerance equal those of a newly built arm.
  EXPECT_EQ(snapshot(*clone), snapshot(*birchVk()));
  std::unique_ptr<robot> nominal(vk->cloneNominal());
  EXPECT_EQ(snapshot(*nominal), snapshot(*clone));

  const Vk copy(*vk);
  // Copying brings back the default tolerance in place of the 9.0, while values and selection are
  // carried over.
  EXPECT_EQ(copy.getJoint(0)->getParameter(2)->tolerance, 2e-4);
  // Puts the original back to the default as well, so equal snapshots prove that this tolerance
  // was the only difference.
  vk->getJoint(0)->getParameter(2)->tolerance = 2e-4;
  EXPECT_EQ(snapshot(copy), snapshot(*vk));
  EXPECT_EQ(copy.getSelectedSize(), 1);

  BIRCH_KIN_A plate("plate");
  perturb(plate, 4);
  const BIRCH_KIN_A plateCopy(plate);
  // Matches without any adjustment, because the tolerances of the plate model were never moved
  // from 0.
  EXPECT_EQ(snapshot(plateCopy), snapshot(plate));
  std::unique_ptr<robot> plateClone(plate.clone());
  EXPECT_EQ(snapshot(*plateClone), snapshot(BIRCH_KIN_A("plate")));
  std::unique_ptr<robot> corrClone(BIRCH_KIN_A2("corr").clone());
  EXPECT_EQ(snapshot(*corrClone), snapshot(BIRCH_KIN_A2("corr")));

  // Copies from a model of another layout are refused.
  EXPECT_THROW(Vk{static_cast<const robot&>(plate)}, std::bad_cast);
  EXPECT_THROW(BIRCH_KIN_A{static_cast<const robot&>(*vk)}, std::invalid_argument);
}

}  // namespace
