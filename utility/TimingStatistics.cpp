#include "utility/TimingStatistics.h"

#include <stdexcept>

#include "utility/Log.h"

namespace utility {

namespace {
timespec now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}
}  // namespace

TimingStatistics::TimingStatistics(std::size_t reservedTimers) {
  m_startTimes.reserve(reservedTimers);
  m_stopTimes.reserve(reservedTimers);
  m_means.reserve(reservedTimers);
  m_counts.reserve(reservedTimers);
  m_minimums.reserve(reservedTimers);
  m_maximums.reserve(reservedTimers);
  m_names.reserve(reservedTimers);
}

void TimingStatistics::checkId(unsigned id) const {
  if (id >= m_names.size()) throw std::runtime_error("Invalid id!");
}

unsigned TimingStatistics::registerTimer(const std::string& name) {
  for (std::size_t i = 0; i < m_names.size(); ++i)
    if (m_names[i] == name) return static_cast<unsigned>(i);
  m_names.push_back(name);
  m_startTimes.push_back(timespec{});
  m_stopTimes.push_back(timespec{});
  m_means.push_back(0.0);
  m_counts.push_back(0);
  m_minimums.push_back(0.0);
  m_maximums.push_back(0.0);
  return static_cast<unsigned>(m_names.size() - 1);
}

void TimingStatistics::start(unsigned id) {
  checkId(id);
  m_startTimes[id] = now();
}

double TimingStatistics::stop(unsigned id) {
  checkId(id);
  const timespec stopTime = now();
  m_stopTimes[id] = stopTime;
  const timespec& startTime = m_startTimes[id];
  const double duration = static_cast<double>(stopTime.tv_sec - startTime.tv_sec) * 1000.0 +
                          static_cast<double>(stopTime.tv_nsec - startTime.tv_nsec) / 1000000.0;
  update(id, duration);
  return duration;
}

void TimingStatistics::update(unsigned id, double x) {
  checkId(id);
  const int32_t n = m_counts[id];
  if (n == 0) {
    m_means[id] = x;
    m_counts[id] = 1;
    m_minimums[id] = x;
  } else {
    m_means[id] = (static_cast<double>(n) * m_means[id] + x) / (static_cast<double>(n) + 1.0);
    m_counts[id] = n + 1;
    if (m_minimums[id] > x) m_minimums[id] = x;
  }
  if (x > m_maximums[id]) m_maximums[id] = x;
}

double TimingStatistics::getMean(unsigned id) const {
  checkId(id);
  return m_means[id];
}

double TimingStatistics::getMin(unsigned id) const {
  checkId(id);
  return m_minimums[id];
}

double TimingStatistics::getMax(unsigned id) const {
  checkId(id);
  return m_maximums[id];
}

int32_t TimingStatistics::getCount(unsigned id) const {
  checkId(id);
  return m_counts[id];
}

std::string TimingStatistics::getName(unsigned id) const {
  checkId(id);
  return m_names[id];
}

void TimingStatistics::reset(unsigned id) {
  checkId(id);
  m_means[id] = 0.0;
  m_counts[id] = 0;
  m_minimums[id] = 0.0;
  m_maximums[id] = 0.0;
}

void TimingStatistics::resetAll() {
  for (unsigned id = 0; id < m_names.size(); ++id) reset(id);
}

void TimingStatistics::print() const {
  for (std::size_t i = 0; i < m_names.size(); ++i)
    log(LOG_INFO, "%-30s - mean: %f [ms] min: %f max: %f, cnt: %d", m_names[i].c_str(), m_means[i], m_minimums[i],
        m_maximums[i], m_counts[i]);
}

void TimingStatistics::printPeriodically(unsigned period) {
  if (m_printCounter > period) {
    print();
    m_printCounter = 0;
  } else {
    ++m_printCounter;
  }
}

}  // namespace utility
