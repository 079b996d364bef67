/*
 * Pins down the script parser by exact results: trees written out in full, one printed dump, and
 * errors with their class, message and position. Script text runs through the lexer and parser,
 * then is either rendered to a string by the fetest helpers or caught by fetest::thrown, and the
 * strings are compared whole, so a change in nesting or in a single column shows up. Some results
 * depend on the global stand-alone flag, which the tests concerned set through
 * StandAloneForbidden, so that it is restored when they end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "FrontEndTestSupport.h"

namespace {

// Unlike the syntax errors, this message quotes no script line and is the same wherever the
// expression stands. In the rows that use it, the line and column are what tell one place from
// another.
constexpr const char* kStandAlone =
    "Compile error: An expression was found which produces a result that is not used in the program";

using fetest::parseProgramText;
using fetest::parseStatementsText;
using fetest::StandAloneForbidden;
using fetest::thrown;

// Each tree as rendered by fetest::render: rule@line:column, "text", children
// in parentheses, and E@... for a single-operand expression's seven levels.
struct Golden {
  // Printed when the comparison fails, because the trees are too long to recognise the row from
  // them.
  const char* name;
  // Chooses the entry point. True parses a def or sec header with its body into one tree that
  // starts with program@1:1 and has no node for the keyword. False parses a statement list, where
  // the same def line becomes a fun_def statement with the keyword as its first child, and where
  // sec is an error.
  bool programForm;
  const char* text;
  // Positions follow a few rules worth knowing before editing a tree. The text of a string sits
  // one column right of its quote, as in str@2:5(str"abc"@2:6). A number with a folded sign takes
  // the column just left of its first digit, whatever blanks follow the sign: in "y = - 2.5" the
  // minus is at 5, the digit at 7 and the number at 6. A pointer_deref node matches no token in
  // the script and has position 0:0.
  const char* tree;
};

// Several rows differ by one detail. p[...] with six entries is a pose, with one a list_index and
// with two a matrix_index. A chain that is read ends in pointer_deref; one that is assigned to, or
// that ends in a call, does not. A list keeps its first element as a direct child and puts the
// rest under expression_list. A minus before a number folds into it, before a name it makes a
// unary_expr, and in "1 - 5" it stays an operator. The elif and else markers are flat children of
// one if_stmt.
const Golden kGoldens[] = {
    {"program definition; text after end is not parsed", true,
     R"(def main():
  x = 1
end
x = 2
)",
     R"(program@1:1(identifier@1:5(identifier"main"@1:5) statement@2:3(assign_stmt@2:3(identifier@2:3(identifier"x"@2:3) E@2:7(number@2:7(integer@2:7(integer"1"@2:7))))))
)"},
    {"sec header", true,
     R"(sec main():
end
)",
     R"(program@1:1(identifier@1:5(identifier"main"@1:5))
)"},
    {"assignments, scoped and shared", false,
     R"(x = 3
local y = x
global z = 1
global_shared s
global_shared t = 2
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"x"@1:1) E@1:5(number@1:5(integer@1:5(integer"3"@1:5)))))
statement@2:1(local_assign_stmt@2:1(identifier@2:7(identifier"y"@2:7) E@2:11(identifier@2:11(identifier"x"@2:11))))
statement@3:1(global_assign_stmt@3:1(identifier@3:8(identifier"z"@3:8) E@3:12(number@3:12(integer@3:12(integer"1"@3:12)))))
statement@4:1(shared_decl_stmt@4:1(identifier@4:15(identifier"s"@4:15)))
statement@5:1(shared_assign_stmt@5:1(identifier@5:15(identifier"t"@5:15) E@5:19(number@5:19(integer@5:19(integer"2"@5:19)))))
)"},
    {"statements need no separator; an operator continues a line", false,
     R"(x = 1 y = 2
z = 1
+ 2
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"x"@1:1) E@1:5(number@1:5(integer@1:5(integer"1"@1:5)))))
statement@1:7(assign_stmt@1:7(identifier@1:7(identifier"y"@1:7) E@1:11(number@1:11(integer@1:11(integer"2"@1:11)))))
statement@2:1(assign_stmt@2:1(identifier@2:1(identifier"z"@2:1) expression@2:5(and_expr@2:5(neg_expr@2:5(rel_expr@2:5(add_expr@2:5(mul_expr@2:5(factor@2:5(number@2:5(integer@2:5(integer"1"@2:5)))) add_expr"+"@3:1 mul_expr@3:3(factor@3:3(number@3:3(integer@3:3(integer"2"@3:3)))))))))))
)"},
    {"if elif else while and the keyword statements", false,
     R"(if c:
  a = 1
elif d:
  b = 2
else:
  halt
end
while x < 3:
  break
  continue
  pause
end
)",
     R"(statement@1:1(if_stmt@1:1(E@1:4(identifier@1:4(identifier"c"@1:4)) statement@2:3(assign_stmt@2:3(identifier@2:3(identifier"a"@2:3) E@2:7(number@2:7(integer@2:7(integer"1"@2:7))))) if_stmt"elif"@3:1 E@3:6(identifier@3:6(identifier"d"@3:6)) statement@4:3(assign_stmt@4:3(identifier@4:3(identifier"b"@4:3) E@4:7(number@4:7(integer@4:7(integer"2"@4:7))))) if_stmt"else"@5:1 statement@6:3(halt_stmt@6:3(halt_stmt"halt"@6:3))))
statement@8:1(while_stmt@8:1(expression@8:7(and_expr@8:7(neg_expr@8:7(rel_expr@8:7(add_expr@8:7(mul_expr@8:7(factor@8:7(identifier@8:7(identifier"x"@8:7)))) rel_expr"<"@8:9 add_expr@8:11(mul_expr@8:11(factor@8:11(number@8:11(integer@8:11(integer"3"@8:11))))))))) statement@9:3(break_stmt@9:3(break_stmt"break"@9:3)) statement@10:3(continue_stmt@10:3(continue_stmt"continue"@10:3)) statement@11:3(pause_stmt@11:3(pause_stmt"pause"@11:3))))
)"},
    {"function definitions with parameters", false,
     R"(def f(a, b, c=1, d=2):
  return a
end
def g(c=1):
  return c
end
)",
     R"(statement@1:1(fun_def@1:1(fun_def"def"@1:1 identifier@1:5(identifier"f"@1:5) formal_parameters@1:7(identifier_list@1:7(identifier@1:7(identifier"a"@1:7) identifier@1:10(identifier"b"@1:10)) named_parameters@1:13(assign_stmt@1:13(identifier@1:13(identifier"c"@1:13) E@1:15(number@1:15(integer@1:15(integer"1"@1:15)))) assign_stmt@1:18(identifier@1:18(identifier"d"@1:18) E@1:20(number@1:20(integer@1:20(integer"2"@1:20)))))) statement@2:3(return_stmt@2:3(return_stmt"return"@2:3 E@2:10(identifier@2:10(identifier"a"@2:10))))))
statement@4:1(fun_def@4:1(fun_def"def"@4:1 identifier@4:5(identifier"g"@4:5) formal_parameters@4:7(named_parameters@4:7(assign_stmt@4:7(identifier@4:7(identifier"c"@4:7) E@4:9(number@4:9(integer@4:9(integer"1"@4:9)))))) statement@5:3(return_stmt@5:3(return_stmt"return"@5:3 E@5:10(identifier@5:10(identifier"c"@5:10))))))
)"},
    {"threads, critical sections, labels and jumps", false,
     R"(thread t():
  enter_critical
    x = 1
  exit_critical
end
h = run t()
kill h
join h
$ 3 "name" "breakAfter"
$ 4 "only"
jump 3
)",
     R"(statement@1:1(thread_def@1:1(thread_def"thread"@1:1 identifier@1:8(identifier"t"@1:8) statement@2:3(critical_section@2:3(critical_section"enter_critical"@2:3 statement@3:5(assign_stmt@3:5(identifier@3:5(identifier"x"@3:5) E@3:9(number@3:9(integer@3:9(integer"1"@3:9)))))))))
statement@6:1(assign_stmt@6:1(identifier@6:1(identifier"h"@6:1) E@6:5(thread_run@6:5(thread_run"run"@6:5 identifier@6:9(identifier"t"@6:9)))))
statement@7:1(thread_kill@7:1(thread_kill"kill"@7:1 identifier@7:6(identifier"h"@7:6)))
statement@8:1(thread_join@8:1(thread_join"join"@8:1 identifier@8:6(identifier"h"@8:6)))
statement@9:1(label_stmt@9:1(label_stmt"$"@9:1 integer@9:3(integer"3"@9:3) str@9:5(str"name"@9:6) str@9:12(str"breakAfter"@9:13)))
statement@10:1(label_stmt@10:1(label_stmt"$"@10:1 integer@10:3(integer"4"@10:3) str@10:5(str"only"@10:6)))
statement@11:1(jump_stmt@11:1(jump_stmt"jump"@11:1 integer@11:6(integer"3"@11:6)))
)"},
    {"operator levels", false,
     R"(x = a or b and c xor not d == 1 + 2 * 3 % e / f - g != h
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"x"@1:1) expression@1:5(and_expr@1:5(neg_expr@1:5(rel_expr@1:5(add_expr@1:5(mul_expr@1:5(factor@1:5(identifier@1:5(identifier"a"@1:5))))))) expression"or"@1:7 and_expr@1:10(neg_expr@1:10(rel_expr@1:10(add_expr@1:10(mul_expr@1:10(factor@1:10(identifier@1:10(identifier"b"@1:10)))))) and_expr"and"@1:12 neg_expr@1:16(rel_expr@1:16(add_expr@1:16(mul_expr@1:16(factor@1:16(identifier@1:16(identifier"c"@1:16)))))) and_expr"xor"@1:18 neg_expr@1:22(neg_expr"not"@1:22 rel_expr@1:26(add_expr@1:26(mul_expr@1:26(factor@1:26(identifier@1:26(identifier"d"@1:26)))) rel_expr"=="@1:28 add_expr@1:31(mul_expr@1:31(factor@1:31(number@1:31(integer@1:31(integer"1"@1:31)))) add_expr"+"@1:33 mul_expr@1:35(factor@1:35(number@1:35(integer@1:35(integer"2"@1:35))) mul_expr"*"@1:37 factor@1:39(number@1:39(integer@1:39(integer"3"@1:39))) mul_expr"%"@1:41 factor@1:43(identifier@1:43(identifier"e"@1:43)) mul_expr"/"@1:45 factor@1:47(identifier@1:47(identifier"f"@1:47))) add_expr"-"@1:49 mul_expr@1:51(factor@1:51(identifier@1:51(identifier"g"@1:51)))) rel_expr"!="@1:53 add_expr@1:56(mul_expr@1:56(factor@1:56(identifier@1:56(identifier"h"@1:56))))))))))
)"},
    {"signs fold into numbers", false,
     R"(x = -5
y = - 2.5
z = -x
w = - - 5
v = +3
u = 1 - 5
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"x"@1:1) E@1:5(number@1:5(integer@1:5(integer"-5"@1:5)))))
statement@2:1(assign_stmt@2:1(identifier@2:1(identifier"y"@2:1) E@2:5(number@2:6(real@2:6(real"-2.5"@2:6)))))
statement@3:1(assign_stmt@3:1(identifier@3:1(identifier"z"@3:1) E@3:5(unary_expr@3:5(sign@3:5(sign"-"@3:5) factor@3:6(identifier@3:6(identifier"x"@3:6))))))
statement@4:1(assign_stmt@4:1(identifier@4:1(identifier"w"@4:1) E@4:5(unary_expr@4:5(sign@4:5(sign"-"@4:5) factor@4:7(number@4:8(integer@4:8(integer"-5"@4:8)))))))
statement@5:1(assign_stmt@5:1(identifier@5:1(identifier"v"@5:1) E@5:5(number@5:5(integer@5:5(integer"+3"@5:5)))))
statement@6:1(assign_stmt@6:1(identifier@6:1(identifier"u"@6:1) expression@6:5(and_expr@6:5(neg_expr@6:5(rel_expr@6:5(add_expr@6:5(mul_expr@6:5(factor@6:5(number@6:5(integer@6:5(integer"1"@6:5)))) add_expr"-"@6:7 mul_expr@6:9(factor@6:9(number@6:9(integer@6:9(integer"5"@6:9)))))))))))
)"},
    {"literals and lists", false,
     R"(s = ""
t = "abc"
b = True
c = False
n = None
e = []
o = [1]
l = [1, 2, 3]
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"s"@1:1) E@1:5(str@1:5)))
statement@2:1(assign_stmt@2:1(identifier@2:1(identifier"t"@2:1) E@2:5(str@2:5(str"abc"@2:6))))
statement@3:1(assign_stmt@3:1(identifier@3:1(identifier"b"@3:1) E@3:5(boolean@3:5(boolean"True"@3:5))))
statement@4:1(assign_stmt@4:1(identifier@4:1(identifier"c"@4:1) E@4:5(boolean@4:5(boolean"False"@4:5))))
statement@5:1(assign_stmt@5:1(identifier@5:1(identifier"n"@5:1) E@5:5(none@5:5(none"None"@5:5))))
statement@6:1(assign_stmt@6:1(identifier@6:1(identifier"e"@6:1) E@6:5(list_expr@6:5)))
statement@7:1(assign_stmt@7:1(identifier@7:1(identifier"o"@7:1) E@7:5(list_expr@7:5(E@7:6(number@7:6(integer@7:6(integer"1"@7:6)))))))
statement@8:1(assign_stmt@8:1(identifier@8:1(identifier"l"@8:1) E@8:5(list_expr@8:5(E@8:6(number@8:6(integer@8:6(integer"1"@8:6))) expression_list@8:9(E@8:9(number@8:9(integer@8:9(integer"2"@8:9))) E@8:12(number@8:12(integer@8:12(integer"3"@8:12))))))))
)"},
    {"poses and what p[...] is otherwise", false,
     R"(a = p[1, 2, 3, 0, 0, 0]
b = p[1, 2]
c = p[0]
d = p[p[0], 1, 2, 3, 4, 5]
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"a"@1:1) E@1:5(pose@1:5(E@1:7(number@1:7(integer@1:7(integer"1"@1:7))) E@1:10(number@1:10(integer@1:10(integer"2"@1:10))) E@1:13(number@1:13(integer@1:13(integer"3"@1:13))) E@1:16(number@1:16(integer@1:16(integer"0"@1:16))) E@1:19(number@1:19(integer@1:19(integer"0"@1:19))) E@1:22(number@1:22(integer@1:22(integer"0"@1:22)))))))
statement@2:1(assign_stmt@2:1(identifier@2:1(identifier"b"@2:1) E@2:5(pointer_chain@2:5(identifier@2:5(identifier"p"@2:5) matrix_index@2:6(E@2:7(number@2:7(integer@2:7(integer"1"@2:7))) E@2:10(number@2:10(integer@2:10(integer"2"@2:10)))) pointer_deref"deref"@0:0))))
statement@3:1(assign_stmt@3:1(identifier@3:1(identifier"c"@3:1) E@3:5(pointer_chain@3:5(identifier@3:5(identifier"p"@3:5) list_index@3:6(E@3:7(number@3:7(integer@3:7(integer"0"@3:7)))) pointer_deref"deref"@0:0))))
statement@4:1(assign_stmt@4:1(identifier@4:1(identifier"d"@4:1) E@4:5(pose@4:5(E@4:7(pointer_chain@4:7(identifier@4:7(identifier"p"@4:7) list_index@4:8(E@4:9(number@4:9(integer@4:9(integer"0"@4:9)))) pointer_deref"deref"@0:0)) E@4:13(number@4:13(integer@4:13(integer"1"@4:13))) E@4:16(number@4:16(integer@4:16(integer"2"@4:16))) E@4:19(number@4:19(integer@4:19(integer"3"@4:19))) E@4:22(number@4:22(integer@4:22(integer"4"@4:22))) E@4:25(number@4:25(integer@4:25(integer"5"@4:25)))))))
)"},
    {"calls, named arguments and struct initialisers", false,
     R"(f()
g(1, 2, a=3)
h(a=3, b=4)
s = struct(a=1, end=2)
m = obj.end
)",
     R"(statement@1:1(fun_call@1:1(identifier@1:1(identifier"f"@1:1) local_fun_call@1:2))
statement@2:1(fun_call@2:1(identifier@2:1(identifier"g"@2:1) local_fun_call@2:2(actual_parameters@2:3(expression_list@2:3(E@2:3(number@2:3(integer@2:3(integer"1"@2:3))) E@2:6(number@2:6(integer@2:6(integer"2"@2:6)))) named_parameters@2:9(assign_stmt@2:9(identifier@2:9(identifier"a"@2:9) E@2:11(number@2:11(integer@2:11(integer"3"@2:11)))))))))
statement@3:1(fun_call@3:1(identifier@3:1(identifier"h"@3:1) local_fun_call@3:2(actual_parameters@3:3(named_parameters@3:3(assign_stmt@3:3(identifier@3:3(identifier"a"@3:3) E@3:5(number@3:5(integer@3:5(integer"3"@3:5)))) assign_stmt@3:8(identifier@3:8(identifier"b"@3:8) E@3:10(number@3:10(integer@3:10(integer"4"@3:10)))))))))
statement@4:1(assign_stmt@4:1(identifier@4:1(identifier"s"@4:1) E@4:5(struct_initializer@4:5(identifier@4:5(identifier"struct"@4:5) named_parameters@4:12(assign_stmt@4:12(identifier@4:12(identifier"a"@4:12) E@4:14(number@4:14(integer@4:14(integer"1"@4:14)))) assign_stmt@4:17(identifier@4:17(identifier"end"@4:17) E@4:21(number@4:21(integer@4:21(integer"2"@4:21)))))))))
statement@5:1(assign_stmt@5:1(identifier@5:1(identifier"m"@5:1) E@5:5(pointer_chain@5:5(identifier@5:5(identifier"obj"@5:5) dot_operator@5:8(identifier@5:9(identifier"end"@5:9)) pointer_deref"deref"@0:0))))
)"},
    {"access chains in expressions", false,
     R"(x = a.b().c
y = f()[0]
z = a[1][2]
w = a[1, 2]
v = a.b.c
u = a.m(1, k=2)
)",
     R"(statement@1:1(assign_stmt@1:1(identifier@1:1(identifier"x"@1:1) E@1:5(pointer_chain@1:5(identifier@1:5(identifier"a"@1:5) dot_operator@1:6(identifier@1:7(identifier"b"@1:7) fun_call@1:8(remote_fun_call@1:8 pointer_chain@1:10(dot_operator@1:10(identifier@1:11(identifier"c"@1:11)) pointer_deref"deref"@0:0)))))))
statement@2:1(assign_stmt@2:1(identifier@2:1(identifier"y"@2:1) E@2:5(fun_call@2:5(identifier@2:5(identifier"f"@2:5) local_fun_call@2:6 pointer_chain@2:8(list_index@2:8(E@2:9(number@2:9(integer@2:9(integer"0"@2:9)))) pointer_deref"deref"@0:0)))))
statement@3:1(assign_stmt@3:1(identifier@3:1(identifier"z"@3:1) E@3:5(pointer_chain@3:5(identifier@3:5(identifier"a"@3:5) list_index@3:6(E@3:7(number@3:7(integer@3:7(integer"1"@3:7))) list_index@3:9(E@3:10(number@3:10(integer@3:10(integer"2"@3:10))))) pointer_deref"deref"@0:0))))
statement@4:1(assign_stmt@4:1(identifier@4:1(identifier"w"@4:1) E@4:5(pointer_chain@4:5(identifier@4:5(identifier"a"@4:5) matrix_index@4:6(E@4:7(number@4:7(integer@4:7(integer"1"@4:7))) E@4:10(number@4:10(integer@4:10(integer"2"@4:10)))) pointer_deref"deref"@0:0))))
statement@5:1(assign_stmt@5:1(identifier@5:1(identifier"v"@5:1) E@5:5(pointer_chain@5:5(identifier@5:5(identifier"a"@5:5) dot_operator@5:6(identifier@5:7(identifier"b"@5:7) dot_operator@5:8(identifier@5:9(identifier"c"@5:9))) pointer_deref"deref"@0:0))))
statement@6:1(assign_stmt@6:1(identifier@6:1(identifier"u"@6:1) E@6:5(pointer_chain@6:5(identifier@6:5(identifier"a"@6:5) dot_operator@6:6(identifier@6:7(identifier"m"@6:7) fun_call@6:8(remote_fun_call@6:8(actual_parameters@6:9(expression_list@6:9(E@6:9(number@6:9(integer@6:9(integer"1"@6:9)))) named_parameters@6:12(assign_stmt@6:12(identifier@6:12(identifier"k"@6:12) E@6:14(number@6:14(integer@6:14(integer"2"@6:14)))))))))))))
)"},
    {"assignments to chains, chain statements, brackets, thread start", false,
     R"(a[1] = 5
a.b = 5
a.b[2].c = 6
obj.m(2)
x = (a + b) * c
r = run t()
)",
     R"(statement@1:1(assign_pointer_stmt@1:1(pointer_chain@1:1(identifier@1:1(identifier"a"@1:1) list_index@1:2(E@1:3(number@1:3(integer@1:3(integer"1"@1:3))))) E@1:8(number@1:8(integer@1:8(integer"5"@1:8)))))
statement@2:1(assign_pointer_stmt@2:1(pointer_chain@2:1(identifier@2:1(identifier"a"@2:1) dot_operator@2:2(identifier@2:3(identifier"b"@2:3))) E@2:7(number@2:7(integer@2:7(integer"5"@2:7)))))
statement@3:1(assign_pointer_stmt@3:1(pointer_chain@3:1(identifier@3:1(identifier"a"@3:1) dot_operator@3:2(identifier@3:3(identifier"b"@3:3) list_index@3:4(E@3:5(number@3:5(integer@3:5(integer"2"@3:5))) dot_operator@3:7(identifier@3:8(identifier"c"@3:8))))) E@3:12(number@3:12(integer@3:12(integer"6"@3:12)))))
statement@4:1(E@4:1(pointer_chain@4:1(identifier@4:1(identifier"obj"@4:1) dot_operator@4:4(identifier@4:5(identifier"m"@4:5) fun_call@4:6(remote_fun_call@4:6(actual_parameters@4:7(expression_list@4:7(E@4:7(number@4:7(integer@4:7(integer"2"@4:7)))))))))))
statement@5:1(assign_stmt@5:1(identifier@5:1(identifier"x"@5:1) expression@5:5(and_expr@5:5(neg_expr@5:5(rel_expr@5:5(add_expr@5:5(mul_expr@5:5(factor@5:5(expression@5:6(and_expr@5:6(neg_expr@5:6(rel_expr@5:6(add_expr@5:6(mul_expr@5:6(factor@5:6(identifier@5:6(identifier"a"@5:6))) add_expr"+"@5:8 mul_expr@5:10(factor@5:10(identifier@5:10(identifier"b"@5:10))))))))) mul_expr"*"@5:13 factor@5:15(identifier@5:15(identifier"c"@5:15))))))))))
statement@6:1(assign_stmt@6:1(identifier@6:1(identifier"r"@6:1) E@6:5(thread_run@6:5(thread_run"run"@6:5 identifier@6:9(identifier"t"@6:9)))))
)"},
    {"nested definitions", false,
     R"(def outer():
  def inner(x):
    while x:
      if x > 1:
        x = x - 1
      end
    end
  end
end
)",
     R"(statement@1:1(fun_def@1:1(fun_def"def"@1:1 identifier@1:5(identifier"outer"@1:5) statement@2:3(fun_def@2:3(fun_def"def"@2:3 identifier@2:7(identifier"inner"@2:7) formal_parameters@2:13(identifier_list@2:13(identifier@2:13(identifier"x"@2:13))) statement@3:5(while_stmt@3:5(E@3:11(identifier@3:11(identifier"x"@3:11)) statement@4:7(if_stmt@4:7(expression@4:10(and_expr@4:10(neg_expr@4:10(rel_expr@4:10(add_expr@4:10(mul_expr@4:10(factor@4:10(identifier@4:10(identifier"x"@4:10)))) rel_expr">"@4:12 add_expr@4:14(mul_expr@4:14(factor@4:14(number@4:14(integer@4:14(integer"1"@4:14))))))))) statement@5:9(assign_stmt@5:9(identifier@5:9(identifier"x"@5:9) expression@5:13(and_expr@5:13(neg_expr@5:13(rel_expr@5:13(add_expr@5:13(mul_expr@5:13(factor@5:13(identifier@5:13(identifier"x"@5:13))) add_expr"-"@5:15 mul_expr@5:17(factor@5:17(number@5:17(integer@5:17(integer"1"@5:17)))))))))))))))))))
)"},
};

TEST(ScriptGrammarTest, GoldenTrees) {
  // The expected trees hold for the flag being off. The row with obj.m(2) shows why it matters:
  // here the chain is wrapped in an expression (E@4:1), while with the flag set it is the direct
  // child of the statement.
  StandAloneForbidden off(false);
  for (const Golden& g : kGoldens) {
    // The statement form ends each tree with a line break and the program form returns its one
    // tree without any, so the break is added here. That lets the raw strings in the table all
    // close on a line of their own.
    const std::string tree = g.programForm ? parseProgramText(g.text) + "\n" : parseStatementsText(g.text);
    // A mismatch does not stop the loop, so one run reports each row that changed.
    EXPECT_EQ(tree, g.tree) << g.name;
  }
}

// Covers the node's own print, which is separate from the rendering used by the other tests. It
// keeps the ID suffix of the rule names and writes out the seven levels of a single operand that
// the rendering shortens to E.
TEST(ScriptGrammarTest, PrintedDumpOfAProgram) {
  compiler::VkLexer lexer("def m():\n  f(\"s\")\nend\n");
  compiler::VkScriptParser parser(lexer);
  std::ostringstream out;
  // The second argument is the depth of the root, and a node is indented by one character per
  // level, a bar and a blank in turn. So depth 1 gives "|", depth 2 gives "| " and depth 3 gives
  // "| |". The innermost node, the text s, is 14 levels down and has 14 such characters before it.
  parser.program()->print(out, 0);
  EXPECT_EQ(out.str(),
            "<rulesId: programID content:  script_position: L1:C1>\n"
            "|<rulesId: identifierID content:  script_position: L1:C5>\n"
            "| <rulesId: identifierID content: m script_position: L1:C5>\n"
            "|<rulesId: statementID content:  script_position: L2:C3>\n"
            "| <rulesId: fun_callID content:  script_position: L2:C3>\n"
            "| |<rulesId: identifierID content:  script_position: L2:C3>\n"
            "| | <rulesId: identifierID content: f script_position: L2:C3>\n"
            "| |<rulesId: local_fun_callID content:  script_position: L2:C4>\n"
            "| | <rulesId: actual_parametersID content:  script_position: L2:C5>\n"
            "| | |<rulesId: expression_listID content:  script_position: L2:C5>\n"
            "| | | <rulesId: expressionID content:  script_position: L2:C5>\n"
            "| | | |<rulesId: and_exprID content:  script_position: L2:C5>\n"
            "| | | | <rulesId: neg_exprID content:  script_position: L2:C5>\n"
            "| | | | |<rulesId: rel_exprID content:  script_position: L2:C5>\n"
            "| | | | | <rulesId: add_exprID content:  script_position: L2:C5>\n"
            "| | | | | |<rulesId: mul_exprID content:  script_position: L2:C5>\n"
            "| | | | | | <rulesId: factorID content:  script_position: L2:C5>\n"
            "| | | | | | |<rulesId: strID content:  script_position: L2:C5>\n"
            "| | | | | | | <rulesId: strID content: s script_position: L2:C6>\n");
}

// Errors of the grammar: the class, the message (quoting the line) and the
// position, with stand-alone expressions allowed and forbidden.
TEST(ScriptGrammarTest, Errors) {
  // Two patterns explain most positions. A wrong token is reported where it stands: in "f(a=3, 1)"
  // the positional 1 after a named argument is at column 8. A missing closing part is reported at
  // the last token there is: "x = (1" fails at the 1 in column 6, and a while without its end
  // fails at 3:9, the last token of its body.
  const struct {
    const char* text;
    // State of the stand-alone flag for this row. The same text often appears with both states:
    // "end" fails at 1:1 either way, but as a syntax error on the line when the flag is off and as
    // an unused expression when it is on.
    bool forbidden;
    // One of the names fetest::thrown returns. The kinds "syntax" and "syntaxOnLine" are different
    // exception classes: "x = 1 *" runs out of tokens and gives "syntax" with no line quoted,
    // while "x = 1 +" gives "syntaxOnLine".
    const char* kind;
    // Zero, together with column zero, means that no token was left to take a position from. That
    // happens for "x = -" and also for "a[1]" with the flag set, where the text ends directly
    // after the chain.
    int line;
    int column;
    // Compared in full, so the prefix matters too: errors of the lexer begin with "Lexer exception
    // on line", those of the parser with "Syntax error".
    const char* message;
  } cases[] = {
      {"x = 1 +", false, "syntaxOnLine", 1, 8, "Syntax error on line 1: x = 1 +"},
      {"x = 1 *", false, "syntax", 0, 0, "Syntax error: Cannot find tokens to start with the parsing."},
      {"x = -", false, "syntax", 0, 0, "Syntax error: Cannot find tokens to start with the parsing."},
      {"x = (1", false, "syntaxOnLine", 1, 6, "Syntax error on line 1: x = (1"},
      {"x = [1, 2", false, "syntaxOnLine", 1, 9, "Syntax error on line 1: x = [1, 2"},
      {"f(a=3, 1)", false, "syntaxOnLine", 1, 8, "Syntax error on line 1: f(a=3, 1)"},
      {"def f(a, 5):\nend", false, "syntaxOnLine", 1, 10, "Syntax error on line 1: def f(a, 5):"},
      {"thread t(a):\nend", false, "syntaxOnLine", 1, 10, "Syntax error on line 1: thread t(a):"},
      {"x = q[1, 2, 3]", false, "syntaxOnLine", 1, 11, "Syntax error on line 1: x = q[1, 2, 3]"},
      {"x = p[1, 2, 3]", false, "syntaxOnLine", 1, 11, "Syntax error on line 1: x = p[1, 2, 3]"},
      {"x = 0x1F", false, "syntaxOnLine", 1, 5, "Syntax error on line 1: x = 0x1F"},
      {"x = not not y", false, "syntaxOnLine", 1, 9, "Syntax error on line 1: x = not not y"},
      {"return end", false, "syntaxOnLine", 1, 8, "Syntax error on line 1: return end"},
      {"enter_critical\nend", false, "syntaxOnLine", 2, 1, "Syntax error on line 2: end"},
      {"$ 3.0 \"a\"", false, "syntaxOnLine", 1, 3, "Syntax error on line 1: $ 3.0 \"a\""},
      {"x = 1\n  while x:\n    y = 2\n", false, "syntaxOnLine", 3, 9, "Syntax error on line 3:     y = 2"},
      {"if a:\n x = 1\nelse:\n y = 2\nelif b:\nend", false, "syntaxOnLine", 5, 1,
       "Syntax error on line 5: elif b:"},
      // "sec" and "end" start no statement.
      {"sec main():\nend", false, "syntaxOnLine", 1, 1, "Syntax error on line 1: sec main():"},
      {"sec main():\nend", true, "standAlone", 1, 1, kStandAlone},
      {"end", false, "syntaxOnLine", 1, 1, "Syntax error on line 1: end"},
      {"end", true, "standAlone", 1, 1, kStandAlone},
      // Stand-alone expressions, positioned at their start or after a chain.
      {"x == 3", true, "standAlone", 1, 1, kStandAlone},
      {"y = 1\n  obj.m\nz = 2", true, "standAlone", 3, 1, kStandAlone},
      {"a[1]", true, "standAlone", 0, 0, kStandAlone},
      {"a.b() = 5", true, "standAlone", 1, 7, kStandAlone},
      {"a.b() = 5", false, "syntaxOnLine", 1, 7, "Syntax error on line 1: a.b() = 5"},
      // A matrix index ends the chain and the expression: "[3]" starts the
      // next statement.
      {"x = a[1, 2][3]", true, "standAlone", 1, 12, kStandAlone},
      // An error right of an indexed assignment is the stand-alone error at "=".
      {"a[1] = )", true, "standAlone", 1, 6, kStandAlone},
      {"a[1] = )", false, "syntaxOnLine", 1, 6, "Syntax error on line 1: a[1] = )"},
      // Lexer errors pass through, also from the tokens read past "end".
      {"x = a ? b", false, "lexer", 1, 7, "Lexer exception on line 1: x = a ? b"},
  };
  for (const auto& c : cases) {
    // Set anew in each pass and restored at its end, before the next row sets its own state, so
    // the order of the rows does not matter.
    StandAloneForbidden flag(c.forbidden);
    // A text that parses without an error comes back as kind "none" with an empty message, so it
    // fails the comparisons below instead of passing unnoticed.
    const fetest::Thrown t = thrown([&] { parseStatementsText(c.text); });
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.message, c.message) << c.text;
    EXPECT_EQ(t.line, c.line) << c.text;
    EXPECT_EQ(t.column, c.column) << c.text;
  }
}

// The program form needs tests of its own because it stops at the closing end, while a statement
// list goes on to the end of the text. What follows the program can therefore still cause an
// error, but just one from the lexer, and just within the tokens read ahead.
TEST(ScriptGrammarTest, ProgramFormErrors) {
  // A header without its keyword fails at the name.
  EXPECT_EQ(thrown([] { parseProgramText("main():\nend"); }).message, "Syntax error on line 1: main():");
  // Nothing after "end" is parsed, but the window reads four tokens past it.
  EXPECT_EQ(parseProgramText("def main():\nend\nx = 1 ) ) )"), "program@1:1(identifier@1:5(identifier\"main\"@1:5))");
  // After end come x, y, z and then the semicolon as fourth token, at column 11. It is still
  // inside the window, so the lexer meets it and throws although the program itself is complete.
  const fetest::Thrown t = thrown([] { parseProgramText("def main():\nend x y z ;"); });
  EXPECT_EQ(t.kind, "lexer");
  EXPECT_EQ(t.column, 11);
  // With w added, the semicolon is the fifth token after end and is not read, so the same program
  // parses. Together with the case above this fixes the size of the window from both sides.
  EXPECT_EQ(parseProgramText("def main():\nend x y z w ;"), "program@1:1(identifier@1:5(identifier\"main\"@1:5))");
}

TEST(ScriptGrammarTest, ChainStatementsWithTheFlagSet) {
  // The counterpart of the golden trees, which are taken with the flag off. Both texts here
  // contain a call, so they must stay valid statements when unused expressions are rejected.
  StandAloneForbidden on(true);
  // A method call through a chain is a statement of its own; the chain is the
  // statement's child directly.
  EXPECT_EQ(parseStatementsText("obj.m(2)"),
            "statement@1:1(pointer_chain@1:1(identifier@1:1(identifier\"obj\"@1:1) dot_operator@1:4("
            "identifier@1:5(identifier\"m\"@1:5) fun_call@1:6(remote_fun_call@1:6(actual_parameters@1:7("
            "expression_list@1:7(E@1:7(number@1:7(integer@1:7(integer\"2\"@1:7))))))))))\n");
  // A call of a plain name has the same shape with either state of the flag: the fun_call is the
  // direct child of the statement, as for g(1, 2, a=3) in the table above.
  EXPECT_EQ(parseStatementsText("f(1)"),
            "statement@1:1(fun_call@1:1(identifier@1:1(identifier\"f\"@1:1) local_fun_call@1:2(actual_parameters@1:3("
            "expression_list@1:3(E@1:3(number@1:3(integer@1:3(integer\"1\"@1:3))))))))\n");
}

}  // namespace
