#pragma once
// Random valid script programs, and a run of one program two ways.
//
// ProgramGenerator(seed).program() writes a program from a seeded random
// source: functions with positional, named and default arguments, recursion,
// parameters that change type from call to call, Int and Float mixed, Int
// wrap-around, division and modulo by zero, strings built and compared,
// lists of Ints, Floats, Bools and strings with indexes in and out of range,
// loops, threads with critical sections and joins, and now and then a
// runtime error at a random place.
//
// compareRuns(text) compiles the text twice: once with the script machine's
// own threads, whose scheduler slice runs the common instructions in a loop
// of their own and remembers step groups, and once with threads of another
// type, which the scheduler steps one instruction at a time. Both run cycle
// by cycle; after every cycle every thread's state, position, step count,
// times and every word of its stacks, and every word of the heap, must be
// the same, and so must the error, its text and its position.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/runtime/vm/tests/VmStateSnapshot.h"

namespace cgtest {

class ProgramGenerator {
 public:
  explicit ProgramGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string program() {
    out_.str("");
    depth_ = 0;
    loops_ = 0;
    errorPlanted_ = false;
    errorChance_ = pick(3) == 0 ? 40 : 0;  // a third of the programs may fail
    line("global i0 = " + intLiteral());
    line("global i1 = " + intLiteral());
    line("global f0 = " + floatLiteral());
    line("global f1 = " + floatLiteral());
    line("global b0 = True");
    line("global s0 = \"ab\"");
    line("global s1 = \"q\"");
    line("global li = [3, -1, 4, 1, 5]");
    line("global lf = [0.5, -2.25, 8.0, 1e-3]");
    line("global lb = [True, False, True]");
    line("global ls = [\"x\", \"yy\", \"\"]");
    line("global acc = 0");
    line("global v = 0");
    line("global ix = 0");
    functions();
    const int statements = 4 + pick(10);
    for (int i = 0; i < statements; ++i) statement();
    line("acc = acc + i0");
    return "def p():\n" + out_.str() + "end\n";
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void line(const std::string& s) { out_ << std::string(static_cast<std::size_t>(2 + 2 * depth_), ' ') << s << "\n"; }

  std::string intLiteral() {
    switch (pick(6)) {
      case 0: return "2147483647";
      case 1: return "-2147483647";
      case 2: return "0";
      default: return std::to_string(pick(41) - 20);
    }
  }
  std::string floatLiteral() {
    switch (pick(5)) {
      case 0: return "0.0";
      case 1: return "-1.5e10";
      default: return std::to_string(pick(2001) - 1000) + "." + std::to_string(pick(100));
    }
  }
  std::string intVar() { return pick(2) == 0 ? "i0" : "i1"; }
  std::string floatVar() { return pick(2) == 0 ? "f0" : "f1"; }
  std::string index(int length) {
    // In range mostly; out of range where an error may be planted.
    if (errorChance_ > 0 && !errorPlanted_ && chance(errorChance_ / 4)) {
      errorPlanted_ = true;
      return pick(2) == 0 ? std::to_string(length + pick(3)) : "-1";
    }
    return std::to_string(pick(length));
  }
  std::string arith() {
    static const char* ops[] = {" + ", " - ", " * ", " / ", " % "};
    return ops[pick(5)];
  }
  // An Int expression (Int operands and + - * only).
  std::string intExpr(int d = 0) {
    if (d > 2 || pick(3) == 0) {
      switch (pick(4)) {
        case 0: return intLiteral();
        case 1: return "li[" + index(5) + "]";
        default: return intVar();
      }
    }
    static const char* ops[] = {" + ", " - ", " * "};
    return "(" + intExpr(d + 1) + ops[pick(3)] + intExpr(d + 1) + ")";
  }
  // A Number expression: Ints and Floats mixed, every operator.
  std::string numExpr(int d = 0) {
    if (d > 2 || pick(3) == 0) {
      switch (pick(7)) {
        case 0: return floatLiteral();
        case 1: return "lf[" + index(4) + "]";
        case 2: return floatVar();
        case 3: return "-" + floatVar();
        default: return intExpr(2);
      }
    }
    return "(" + numExpr(d + 1) + arith() + numExpr(d + 1) + ")";
  }
  std::string compare() {
    static const char* ops[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
    switch (pick(5)) {
      case 0: return "s0 == s1";
      case 1: return "s0 != \"ab\"";
      case 2: return "b0";
      case 3: return "not (" + intExpr(1) + ops[pick(6)] + numExpr(1) + ")";
      default: return numExpr(1) + ops[pick(6)] + numExpr(1);
    }
  }

  void functions() {
    // Defaults, named arguments, and parameters of any type.
    line("def mix(a, b=2, c=0.5):");
    ++depth_;
    line("local r = a * b");
    line("r = r + c");
    line("return r");
    --depth_;
    line("end");
    line("def count(n):");
    ++depth_;
    line("if n <= 0:");
    ++depth_;
    line("return 0");
    --depth_;
    line("end");
    line("return n + count(n - 1)");
    --depth_;
    line("end");
    line("def fib(n):");
    ++depth_;
    line("if n < 2:");
    ++depth_;
    line("return n");
    --depth_;
    line("end");
    line("return fib(n - 1) + fib(n - 2)");
    --depth_;
    line("end");
    line("def grow(t, k):");
    ++depth_;
    line("local j = 0");
    line("while j < k:");
    ++depth_;
    line("t = t + \"z\"");
    line("j = j + 1");
    --depth_;
    line("end");
    line("return t");
    --depth_;
    line("end");
    line("thread worker():");
    ++depth_;
    line("local w = 0");
    line("while w < " + std::to_string(5 + pick(40)) + ":");
    ++depth_;
    line("enter_critical");
    line("v = v + 1");
    line("exit_critical");
    if (pick(2) == 0) line("sync()");
    line("w = w + 1");
    --depth_;
    line("end");
    --depth_;
    line("end");
  }

  void statement() {
    if (errorChance_ > 0 && !errorPlanted_ && chance(errorChance_ / 8)) {
      errorPlanted_ = true;
      switch (pick(3)) {
        case 0: line("acc = acc + s0"); break;       // Int + String
        case 1: line("acc = li[5]"); break;           // out of range
        default: line("acc = b0 + [1, 2]"); break;    // Bool + List
      }
      return;
    }
    const int kinds = depth_ < 3 ? 17 : 11;
    switch (pick(kinds)) {
      case 14:
      case 10: line("sync()"); break;
      case 0: line(intVar() + " = " + intExpr()); break;
      case 1: line(floatVar() + " = " + numExpr()); break;
      case 2: line("li[" + index(5) + "] = " + intExpr(1)); break;
      case 3: line("lf[" + index(4) + "] = " + numExpr(1)); break;
      case 4: line("lb[" + index(3) + "] = " + compare()); break;
      case 5: line("b0 = " + compare()); break;
      case 6:
        switch (pick(4)) {
          case 0: line("s0 = s0 + s1"); break;
          case 1: line("s1 = s1 + \"" + std::string(1, static_cast<char>('a' + pick(26))) + "\""); break;
          case 2: line("ls[" + index(3) + "] = s1"); break;
          default: line("s1 = ls[" + index(3) + "]"); break;
        }
        break;
      case 7:
        // A parameter of another type at each call.
        switch (pick(6)) {
          case 0: line("f0 = mix(" + intExpr(1) + ")"); break;
          case 1: line("f1 = mix(" + numExpr(1) + ", c=" + floatVar() + ")"); break;
          case 2: line("f0 = mix(" + floatVar() + ", b=" + intVar() + ", c=" + intLiteral() + ")"); break;
          case 3: line("local t" + std::to_string(loops_++) + " = mix(b0, " + intVar() + ")"); break;
          case 4: line("i0 = count(" + std::to_string(pick(30)) + ")"); break;
          default: line("i1 = fib(" + std::to_string(pick(12)) + ")"); break;
        }
        break;
      case 8: line("s0 = grow(s1, " + std::to_string(pick(6)) + ")"); break;
      case 9:
        if (pick(2) == 0) {
          line("f0 = " + intVar() + " / 0");
        } else {
          line("f1 = " + numExpr(1) + " % 0");
        }
        break;
      case 11: loop(); break;
      case 12: branch(); break;
      case 13: threads(); break;
      case 16: indexLoop(); break;
      default: {
        // The global Int as a counter of a loop of its own.
        const std::string n = std::to_string(10 + pick(200));
        line("acc = 0");
        line("while acc < " + n + ":");
        ++depth_;
        line("acc = acc + " + std::to_string(1 + pick(3)));
        if (pick(2) == 0) line("f1 = f1" + arith() + "1.5");
        --depth_;
        line("end");
        break;
      }
    }
  }

  void loop() {
    const std::string c = "c" + std::to_string(loops_++);
    line("local " + c + " = 0");
    line("while " + c + " < " + std::to_string(1 + pick(60)) + ":");
    ++depth_;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) statement();
    line(c + " = " + c + " + 1");
    --depth_;
    line("end");
  }

  // A loop over list elements at a global index: elements written from
  // heap values (and an operator on two of them) and read into a global
  // with an operator; lists of numbers and of other kinds, an index that
  // may leave the list or turn into a Float where an error may be planted.
  void indexLoop() {
    const bool planted = errorChance_ > 0 && !errorPlanted_ && chance(errorChance_ / 4);
    if (planted) errorPlanted_ = true;
    const bool ints = pick(2) == 0;
    const std::string list = ints ? "li" : "lf";
    const int length = ints ? 5 : 4;
    line(std::string("ix = ") + (planted && pick(2) == 0 ? "-1" : "0"));
    line("while ix < " + std::to_string(planted ? length + 1 : 1 + pick(length)) + ":");
    ++depth_;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      switch (pick(9)) {
        case 0: line(list + "[ix] = " + std::to_string(pick(21) - 10)); break;
        case 1: line(list + "[ix] = " + (ints ? intVar() : floatVar())); break;
        case 2: line(list + "[ix] = ix" + (ints ? " * " : arith()) + std::to_string(1 + pick(3))); break;
        case 3: line(list + "[ix] = " + intVar() + arith() + floatVar()); break;
        case 4: line("acc = acc + li[ix % 5]"); break;
        case 5: line(floatVar() + " = " + floatVar() + arith() + list + "[ix]"); break;
        case 6: line((ints ? std::string("acc = acc") : floatVar() + " = " + floatVar()) + " - " + list + "[ix]"); break;
        case 7: line("lb[ix % 3] = b0"); break;
        default: line(intVar() + " = " + intVar() + " * li[ix]"); break;
      }
    }
    if (planted && pick(3) == 0) line("ix = ix + 0.5");
    line("ix = ix + 1");
    --depth_;
    line("end");
  }

  void branch() {
    line("if " + compare() + ":");
    ++depth_;
    statement();
    --depth_;
    if (pick(2) == 0) {
      line("elif " + compare() + ":");
      ++depth_;
      statement();
      --depth_;
    }
    if (pick(2) == 0) {
      line("else:");
      ++depth_;
      statement();
      --depth_;
    }
    line("end");
  }

  void threads() {
    const std::string h = "h" + std::to_string(loops_++);
    line("local " + h + " = run worker()");
    if (pick(2) == 0) {
      const std::string k = "k" + std::to_string(loops_++);
      line("local " + k + " = run worker()");
      statement();
      line("join " + k);
    } else {
      statement();
    }
    line("join " + h);
  }

  std::mt19937 rng_;
  std::ostringstream out_;
  int depth_ = 0;
  int loops_ = 0;
  int errorChance_ = 0;
  bool errorPlanted_ = false;
};

// sync(): gives up the rest of the control cycle, as the controller's does.
class SyncBuiltin : public runtime::builtin_fun {
 public:
  SyncBuiltin() { name = "sync"; }
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override {
    finished = true;
    return available;
  }
};

// A script thread of another type: the scheduler steps such threads one
// instruction at a time, never through the slice's loop of common steps.
class SteppedThread : public runtime::Thread {
 public:
  using runtime::Thread::Thread;
};

struct PathRun {
  bool compiled = false;
  std::string compileError;
  std::vector<std::string> cycles;
  std::string error;
  bool terminated = false;
};

inline std::string programState(runtime::Program& program) {
  std::ostringstream o;
  for (runtime::Thread* t : program.getThreads()) {
    if (t != nullptr) o << vmtest::threadState(*t);
  }
  o << "heap " << vmtest::stackEntries(program.getHeap()) << "\n";
  return o.str();
}

inline PathRun runOnePath(const std::string& text, bool stepped, int maxCycles) {
  Compiler compiler;
  if (stepped) {
    compiler.backend.setThreadFactory([](runtime::Program* program, configuration::IConfigConf* config,
                                         std::int32_t slot, std::uint32_t stackBytes, bool deferStorage) {
      return std::unique_ptr<runtime::Thread>(new SteppedThread(program, config, slot, stackBytes, deferStorage));
    });
  }
  compiler.factory.makers[builtinId("sync")] = [] { return new SyncBuiltin; };
  PathRun r;
  compiler::ProgramPtr program;
  try {
    program = compiler.compile(text);
  } catch (const std::exception& e) {
    r.compileError = e.what();
    return r;
  }
  r.compiled = true;
  vmtest::FakeEnvironment env;
  program->prepareRun();
  try {
    for (int c = 0; c < maxCycles && !program->isTerminated(); ++c) {
      program->step(0.002, &env);
      r.cycles.push_back(programState(*program));
    }
  } catch (const runtime::RuntimeException& e) {
    r.error = std::string(e.what()) + " at " + std::to_string(e.getLine()) + ":" + std::to_string(e.getColumn());
    r.cycles.push_back(programState(*program));
  } catch (const std::exception& e) {
    r.error = std::string("unexpected: ") + e.what();
  }
  r.terminated = program->isTerminated();
  return r;
}

// The first line in which two states differ, with the line before it, each
// cut to 400 characters.
inline std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb, before;
  int n = 0;
  while (true) {
    const bool ga = static_cast<bool>(std::getline(ia, la));
    const bool gb = static_cast<bool>(std::getline(ib, lb));
    if (!ga && !gb) return "no difference\n";
    if (!ga || !gb || la != lb) {
      // The words around the first one that differs.
      std::size_t at = 0;
      while (at < la.size() && at < lb.size() && la[at] == lb[at]) ++at;
      const std::size_t from = at > 120 ? at - 120 : 0;
      const auto cut = [from](const std::string& s) { return s.substr(std::min(from, s.size()), 240); };
      return "line " + std::to_string(n) + " from character " + std::to_string(from) + " (after \"" +
             before.substr(0, 200) + "\")\ncommon steps: " + cut(la) + "\nsingle steps: " + cut(lb) + "\n";
    }
    before = la;
    ++n;
  }
}

struct Comparison {
  bool compiled = false;
  std::string compileError;
  std::string difference;  // empty: both paths agree
  std::string error;       // the script error both ended with (empty: none)
  std::size_t cycles = 0;
};

inline Comparison compareRuns(const std::string& text, int maxCycles = 3000) {
  const PathRun common = runOnePath(text, false, maxCycles);
  const PathRun stepped = runOnePath(text, true, maxCycles);
  Comparison c;
  c.compiled = common.compiled && stepped.compiled;
  c.compileError = common.compileError;
  c.error = stepped.error;
  c.cycles = stepped.cycles.size();
  if (!c.compiled) return c;
  std::ostringstream d;
  if (common.error != stepped.error) {
    d << "error: common steps \"" << common.error << "\", single steps \"" << stepped.error << "\"\n";
  }
  if (common.cycles.size() != stepped.cycles.size()) {
    d << "cycles: common steps " << common.cycles.size() << ", single steps " << stepped.cycles.size() << "\n";
  }
  for (std::size_t i = 0; i < common.cycles.size() && i < stepped.cycles.size(); ++i) {
    if (common.cycles[i] != stepped.cycles[i]) {
      d << "after cycle " << i << ": " << firstDifference(common.cycles[i], stepped.cycles[i]);
      break;
    }
  }
  if (common.terminated != stepped.terminated) d << "termination differs\n";
  c.difference = d.str();
  return c;
}

}  // namespace cgtest
