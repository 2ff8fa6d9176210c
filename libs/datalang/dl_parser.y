/* The DL grammar (dl_parse.h). bison turns it into an LALR(1) parser that evaluates
   every statement the moment it is reduced: there is no syntax tree, values are computed,
   stored into the current scope and looked up in the order of the text. What each rule
   does is one call of the evaluator (dl_evaluator.h).

   Many rules overlap on purpose (an identifier may stand for a number, a string, a
   boolean or a plain value, and which one follows from where it stands); bison settles
   the overlaps by the precedence below, and otherwise by shifting and by the rule
   listed first. Those choices give DL its rules: x < 3 and x == true are syntax errors,
   x + 0 < 3 is not, and arithmetic binds the other way round from C. */

%require "3.8"
%define api.prefix {dl}
%define api.pure full

%code requires {
#include "libs/datalang/dl_tokens.h"
}

%code {
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_evaluator.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/runtime/qo_sink_stream.h"

#define dllex DLlex

namespace {

void dlerror(const char* message) { dlScanError(message); }

// The text of a reduction for the DL_YACC trace; DL_LEX adds a blank line after it.
void trace(const char* text) {
  if (DL_YACC.isEnabled()) {
    qoErr << text << "\n";
  }
  if (DL_LEX.isEnabled()) {
    qoErr << "\n";
  }
}

}  // namespace
}

/* In the order of DL_TOKENS (dl_tokens.h): bison numbers them from 258 as the scanner
   does. */
%token OP_PAREN_TOKEN CL_PAREN_TOKEN OP_SUBOBJ_TOKEN CL_SUBOBJ_TOKEN OP_ARRAY_TOKEN CL_ARRAY_TOKEN
%token IDENTIFIER_TOKEN NUMBER_TOKEN HEXNUM_TOKEN FLOAT_TOKEN STRING_TOKEN PLUS_TOKEN MINUS_TOKEN
%token MULTIPLY_TOKEN DIVIDE_TOKEN MOD_TOKEN LEFT_SHIFT_TOKEN RIGHT_SHIFT_TOKEN L_OR_TOKEN
%token L_AND_TOKEN OR_TOKEN AND_TOKEN NOT_TOKEN XOR_TOKEN COMPLEMENT_TOKEN EQUAL_TOKEN
%token NOT_EQUAL_TOKEN GREATER_TOKEN LESS_TOKEN GREATER_EQUAL_TOKEN LESS_EQUAL_TOKEN SUBOBJ_TOKEN
%token COMMA_TOKEN ASSIGN_TOKEN LOCAL_TOKEN MIMIC_TOKEN TRUE_TOKEN FALSE_TOKEN NULL_TOKEN
%token INCLUDE_TOKEN ENDLINE_TOKEN

/* Loosest first. "~" and "!" take the whole expression after them; the booleans bind
   "==" loosest and "&&" tightest; arithmetic binds "*" loosest and "|" tightest, so
   1 + 2 * 3 + 4 is (1 + 2) * (3 + 4). A comparison needs no place here: its operands
   are arithmetic or string expressions, so it binds tighter than any boolean operator.

   The eight remaining conflicts are settled by shifting: "(x)" is an identifier in
   parentheses rather than a string value, and an identifier followed by "==" or "!="
   is headed for a null test, so x == true is a syntax error. */
%expect 8
%precedence COMPLEMENT_TOKEN NOT_TOKEN
%left EQUAL_TOKEN NOT_EQUAL_TOKEN
%left L_OR_TOKEN
%left L_AND_TOKEN
%left MULTIPLY_TOKEN DIVIDE_TOKEN MOD_TOKEN
%left PLUS_TOKEN MINUS_TOKEN
%left LEFT_SHIFT_TOKEN RIGHT_SHIFT_TOKEN
%left AND_TOKEN
%left XOR_TOKEN
%left OR_TOKEN

/* What error recovery, a stopped parse and a full stack throw away. */
%destructor { dlFreeIdentifier($$); } identifier lvalue
%destructor { DlAtom::fromId($$.atom).release(); } rvalue aggregateDef rvalueArray rvalueArrayInnards rvalueArrayEl
%destructor { dlCloseScope($$.atom); DlAtom::fromId($$.atom).release(); } openScope
%destructor { dlDropString($$); } stringExpr stringValue

%%

wholeDl
  : %empty              { trace("*empty* --> wholeDl"); }
  | wholeDl statement   { trace("wholeDl statement --> wholeDl"); }
  ;

statement
  : statementInnards ENDLINE_TOKEN   { trace("statementInnards ENDLINE --> statement"); }
  | error ENDLINE_TOKEN {
      yyerrok;
      if (dlInvalidStatement($2)) {
        YYABORT;
      }
    }
  | INCLUDE_TOKEN stringExpr ENDLINE_TOKEN {
      trace("INCLUDE_TOKEN stringExpr ENDLINE_TOKEN --> statement");
      dlInclude(dlStringText($2));
    }
  ;

statementInnards
  : MIMIC_TOKEN identifier {
      trace("MIMIC identifier --> statementInnards");
      if (dlDeclareMimic($1, $2)) {
        YYACCEPT;
      }
    }
  | lvalue ASSIGN_TOKEN rvalue {
      trace("lvalue ASSIGN rvalue --> statementInnards");
      if (!dlAssign($1, $3)) {
        YYERROR;
      }
    }
  | lvalue ASSIGN_TOKEN rvalueArray {
      trace("lvalue ASSIGN rvalueArray --> statementInnards");
      if (!dlAssign($1, $3)) {
        YYERROR;
      }
    }
  ;

lvalue
  : identifier {
      trace("identifier --> lvalue");
      dlPlainLvalue($$, $1);
    }
  | LOCAL_TOKEN identifier   { trace("LOCAL_TOKEN identifier --> lvalue"); dlLocalLvalue($$, $1, $2); }
  ;

rvalue
  : identifier      { trace("identifier --> rvalue"); dlValueOf($$, $1); }
  | aggregateDef    { trace("aggregateDef --> rvalue"); $$ = $1; }
  | stringExpr      { trace("stringExpr --> rvalue"); dlStringAtom($$, $1); }
  | mathExpr        { trace("mathExpr --> rvalue"); dlNumberAtom($$); }
  | booleanExpr     { trace("booleanExpr --> rvalue"); dlBooleanAtom($$, $1); }
  | NULL_TOKEN      { trace("NULL_TOKEN --> rvalue"); dlNullAtom($$); }
  ;

identifier
  : SUBOBJ_TOKEN IDENTIFIER_TOKEN {
      trace("SUBOBJ IDENTIFIER --> identifier");
      dlStartIdentifier($$, true, $2.symbol);
    }
  | IDENTIFIER_TOKEN {
      trace("IDENTIFIER --> identifier");
      dlStartIdentifier($$, false, $1.symbol);
    }
  | identifier SUBOBJ_TOKEN IDENTIFIER_TOKEN {
      trace("identifier SUBOBJ IDENTIFIER --> identifier");
      dlAppendMember($$, $1, $3.symbol);
    }
  | identifier OP_ARRAY_TOKEN mathExpr CL_ARRAY_TOKEN {
      trace("identifier OP_ARRAY mathExpr CL_ARRAY --> identifier");
      dlAppendIndex($$, $1, $3);
    }
  | identifier OP_ARRAY_TOKEN CL_ARRAY_TOKEN {
      trace("identifier OP_ARRAY CL_ARRAY --> identifier");
      dlAppendMark($$, $1);
    }
  | OP_PAREN_TOKEN identifier CL_PAREN_TOKEN {
      trace("OP_PAREN_TOKEN identifier CL_PAREN_TOKEN --> identifier");
      dlParenthesized($$, $2);
    }
  ;

mathExpr
  : FLOAT_TOKEN                         { trace("FLOAT --> mathExpr"); }
  | integerNumber                       { trace("integerNumber --> mathExpr"); }
  | OP_PAREN_TOKEN mathExpr CL_PAREN_TOKEN { trace("OP_PAREN mathExpr CL_PAREN --> mathExpr"); $$ = $2; }
  | MINUS_TOKEN mathValue               { trace("MINUS mathValue --> mathExpr"); dlNegate($$, $2); }
  | PLUS_TOKEN mathValue                {
      trace("PLUS mathValue --> mathExpr");
      dlUnaryPlus($$, $1, $2);
    }
  | mathValue PLUS_TOKEN mathValue {
      trace("mathValue PLUS mathValue --> mathExpr");
      dlCalculate($$, $1, DL_ADD, $3);
    }
  | mathValue MINUS_TOKEN mathValue {
      trace("mathValue MINUS mathValue --> mathExpr");
      dlCalculate($$, $1, DL_SUBTRACT, $3);
    }
  | mathValue MULTIPLY_TOKEN mathValue {
      trace("mathValue MULTIPLY mathValue --> mathExpr");
      dlCalculate($$, $1, DL_MULTIPLY, $3);
    }
  | mathValue DIVIDE_TOKEN mathValue {
      trace("mathValue DIVIDE mathValue --> mathExpr");
      dlCalculate($$, $1, DL_DIVIDE, $3);
    }
  | mathValue MOD_TOKEN mathValue {
      trace("mathValue MOD mathValue --> mathExpr");
      dlCalculate($$, $1, DL_REMAINDER, $3);
    }
  | mathValue LEFT_SHIFT_TOKEN mathValue {
      trace("mathValue LEFT_SHIFT mathValue --> mathExpr");
      dlCalculate($$, $1, DL_SHIFT_LEFT, $3);
    }
  | mathValue RIGHT_SHIFT_TOKEN mathValue {
      trace("mathValue RIGHT_SHIFT mathValue --> mathExpr");
      dlCalculate($$, $1, DL_SHIFT_RIGHT, $3);
    }
  | mathValue AND_TOKEN mathValue {
      trace("mathValue AND mathValue --> mathExpr");
      dlCalculate($$, $1, DL_BIT_AND, $3);
    }
  | mathValue OR_TOKEN mathValue {
      trace("mathValue OR mathValue --> mathExpr");
      dlCalculate($$, $1, DL_BIT_OR, $3);
    }
  | mathValue XOR_TOKEN mathValue {
      trace("mathValue XOR mathValue --> mathExpr");
      dlCalculate($$, $1, DL_BIT_XOR, $3);
    }
  | COMPLEMENT_TOKEN mathValue            { trace("COMPLEMENT mathValue --> mathExpr"); dlComplement($$, $2); }
  ;

booleanExpr
  : TRUE_TOKEN    { trace("TRUE --> booleanExpr"); $$.boolean = true; }
  | FALSE_TOKEN   { trace("FALSE --> booleanExpr"); $$.boolean = false; }
  | OP_PAREN_TOKEN booleanExpr CL_PAREN_TOKEN { trace("OP_PAREN booleanExpr CL_PAREN --> booleanExpr"); $$ = $2; }
  | booleanValue L_AND_TOKEN booleanValue {
      trace("booleanValue L_AND booleanValue --> booleanExpr");
      $$.boolean = $1.boolean && $3.boolean;
    }
  | booleanValue L_OR_TOKEN booleanValue {
      trace("booleanValue L_OR booleanValue --> booleanExpr");
      $$.boolean = $1.boolean || $3.boolean;
    }
  | NOT_TOKEN booleanValue { trace("NOT booleanValue --> booleanExpr"); $$.boolean = !$2.boolean; }
  | mathExpr EQUAL_TOKEN mathExpr {
      trace("mathExpr EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = dlCompareNumbers($1, DL_EQUAL, $3);
    }
  | mathExpr NOT_EQUAL_TOKEN mathExpr {
      trace("mathExpr NOT_EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = dlCompareNumbers($1, DL_NOT_EQUAL, $3);
    }
  | mathExpr GREATER_TOKEN mathExpr {
      trace("mathExpr GREATER_TOKEN mathExpr --> booleanExpr");
      $$.boolean = dlCompareNumbers($1, DL_GREATER, $3);
    }
  | mathExpr LESS_TOKEN mathExpr {
      trace("mathExpr LESS_TOKEN mathExpr --> booleanExpr");
      $$.boolean = dlCompareNumbers($1, DL_LESS, $3);
    }
  | mathExpr GREATER_EQUAL_TOKEN mathExpr {
      trace("mathExpr GREATER_EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = dlCompareNumbers($1, DL_GREATER_EQUAL, $3);
    }
  | mathExpr LESS_EQUAL_TOKEN mathExpr {
      trace("mathExpr LESS_EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = dlCompareNumbers($1, DL_LESS_EQUAL, $3);
    }
  | stringExpr EQUAL_TOKEN stringExpr {
      trace("stringExpr EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = dlCompareStrings($1, DL_EQUAL, $3);
    }
  | stringExpr NOT_EQUAL_TOKEN stringExpr {
      trace("stringExpr NOT_EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = dlCompareStrings($1, DL_NOT_EQUAL, $3);
    }
  | stringExpr GREATER_TOKEN stringExpr {
      trace("stringExpr GREATER_TOKEN stringExpr --> booleanExpr");
      $$.boolean = dlCompareStrings($1, DL_GREATER, $3);
    }
  | stringExpr LESS_TOKEN stringExpr {
      trace("stringExpr LESS_TOKEN stringExpr --> booleanExpr");
      $$.boolean = dlCompareStrings($1, DL_LESS, $3);
    }
  | stringExpr GREATER_EQUAL_TOKEN stringExpr {
      trace("stringExpr GREATER_EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = dlCompareStrings($1, DL_GREATER_EQUAL, $3);
    }
  | stringExpr LESS_EQUAL_TOKEN stringExpr {
      trace("stringExpr LESS_EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = dlCompareStrings($1, DL_LESS_EQUAL, $3);
    }
  | booleanValue EQUAL_TOKEN booleanValue {
      trace("booleanValue EQUAL_TOKEN booleanValue --> booleanExpr");
      $$.boolean = dlCompareBooleans($1, DL_EQUAL, $3);
    }
  | booleanValue NOT_EQUAL_TOKEN booleanValue {
      trace("booleanValue NOT_EQUAL_TOKEN booleanValue --> booleanExpr");
      $$.boolean = dlCompareBooleans($1, DL_NOT_EQUAL, $3);
    }
  | identifier EQUAL_TOKEN NULL_TOKEN {
      trace("identifier EQUAL NULL --> booleanExpr");
      $$.boolean = dlNamesNull($1);
    }
  | identifier NOT_EQUAL_TOKEN NULL_TOKEN {
      trace("identifier NOT_EQUAL NULL --> booleanExpr");
      $$.boolean = !dlNamesNull($1);
    }
  | NULL_TOKEN EQUAL_TOKEN identifier {
      trace("NULL EQUAL identifier --> booleanExpr");
      $$.boolean = dlNamesNull($3);
    }
  | NULL_TOKEN NOT_EQUAL_TOKEN identifier {
      trace("NULL NOT_EQUAL identifier --> booleanExpr");
      $$.boolean = !dlNamesNull($3);
    }
  ;

integerNumber
  : NUMBER_TOKEN   { trace("NUMBER --> integerNumber"); }
  | HEXNUM_TOKEN   { trace("HEXNUM --> integerNumber"); }
  ;

stringExpr
  : STRING_TOKEN   { trace("STRING --> stringExpr"); dlPlainString($$); }
  | stringValue STRING_TOKEN {
      trace("stringValue STRING --> stringExpr");
      if (!dlConcatenate($$, $1, $2)) {
        YYERROR;
      }
    }
  | OP_PAREN_TOKEN stringValue CL_PAREN_TOKEN { trace("OP_PAREN stringValue CL_PAREN --> stringExpr"); $$ = $2; }
  ;

stringValue
  : stringExpr    { trace("stringExpr --> stringValue"); $$ = $1; }
  | identifier    { trace("identifier --> stringValue"); dlStringOf($$, $1); }
  ;

mathValue
  : mathExpr      { trace("mathExpr --> mathValue"); }
  | identifier    { trace("identifier --> mathValue"); dlNumberOf($$, $1); }
  ;

booleanValue
  : booleanExpr   { trace("booleanExpr --> booleanValue"); }
  | identifier    { trace("identifier --> booleanValue"); dlBooleanOf($$, $1); }
  ;

rvalueArray
  : OP_ARRAY_TOKEN rvalueArrayInnards CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayInnards CL_ARRAY_TOKEN");
      dlFinishArray($$, $1, $2);
    }
  | OP_ARRAY_TOKEN rvalueArrayInnards COMMA_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayInnards COMMA_TOKEN CL_ARRAY_TOKEN");
      dlFinishArray($$, $1, $2);
    }
  | OP_ARRAY_TOKEN rvalueArrayEl CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayEl CL_ARRAY_TOKEN");
      dlStartArray($$);
      dlAppendElement($$, $2);
    }
  | OP_ARRAY_TOKEN rvalueArrayEl COMMA_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayEl COMMA_TOKEN CL_ARRAY_TOKEN");
      dlStartArray($$);
      dlAppendElement($$, $2);
    }
  | OP_ARRAY_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN CL_ARRAY_TOKEN");
      dlStartArray($$);
    }
  ;

rvalueArrayInnards
  : rvalueArrayInnards COMMA_TOKEN rvalueArrayEl {
      trace("rvalueArrayInnards --> rvalueArrayInnards COMMA_TOKEN rvalue");
      $$ = $1;
      dlAppendElement($$, $3);
    }
  | rvalueArrayEl COMMA_TOKEN rvalueArrayEl {
      trace("rvalueArrayInnards --> rvalue COMMA_TOKEN rvalue");
      dlStartArray($$);
      dlAppendElement($$, $1);
      dlAppendElement($$, $3);
    }
  ;

rvalueArrayEl
  : rvalue        { trace("rvalueArrayEl --> rvalue"); $$ = $1; }
  | rvalueArray   { trace("rvalueArrayEl --> rvalueArray"); $$ = $1; }
  ;

aggregateDef
  : OP_SUBOBJ_TOKEN openScope wholeDl CL_SUBOBJ_TOKEN {
      trace("OP_SUBOBJ wholeDl CL_SUBOBJ --> aggregateDef");
      dlFinishAggregate($$, $2);
    }
  ;

openScope
  : %empty   { dlOpenScope($$); }
  ;

%%
