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

/* Each symbol on bison's stack is a pointer to its value in the value pool
   (dl_value_pool.h): the stack moves pointers, not values. A token's value is a slot of
   its own; an action makes its result in the slot of one of its symbols (the first,
   unless the evaluation needs that one intact) and gives the others back, so every
   slot ends with the action or the destructor that ends its symbol. The symbols that
   carry nothing (wholeDl, statement, statementInnards) hold null. */
%define api.value.type {DlSemanticValue*}

%code {
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_evaluator.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_value_pool.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

DlValuePool values;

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

// The next token into a slot of its own; the end of the text takes none.
int dllex(DlSemanticValue** value) {
  DlSemanticValue* slot = values.take();
  int code = DLlex(slot);
  if (code == DLEOF) {
    values.give(slot);
    slot = nullptr;
  }
  *value = slot;
  return code;
}

void drop(DlSemanticValue* value) { values.give(value); }

void drop(DlSemanticValue* a, DlSemanticValue* b) {
  values.give(a);
  values.give(b);
}

void drop(DlSemanticValue* a, DlSemanticValue* b, DlSemanticValue* c) {
  values.give(a);
  values.give(b);
  values.give(c);
}

}  // namespace

u32 dlParseValuesInUse() { return values.inUse(); }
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

/* What error recovery, a stopped parse and a full stack throw away. The error token's
   value is whatever the lookahead held when it was shifted, a slot that is not its own. */
%destructor { drop($$); } <>
%destructor { } error
%destructor { dlFreeIdentifier(*$$); drop($$); } identifier lvalue
%destructor { DlAtom::fromId($$->atom).release(); drop($$); } rvalue aggregateDef rvalueArray rvalueArrayInnards rvalueArrayEl
%destructor { dlCloseScope($$->atom); DlAtom::fromId($$->atom).release(); drop($$); } openScope
%destructor { dlDropString(*$$); drop($$); } stringExpr stringValue

%%

wholeDl
  : %empty              { trace("*empty* --> wholeDl"); $$ = nullptr; }
  | wholeDl statement   { trace("wholeDl statement --> wholeDl"); drop($1, $2); $$ = nullptr; }
  ;

statement
  : statementInnards ENDLINE_TOKEN   {
      trace("statementInnards ENDLINE --> statement");
      drop($1, $2);
      $$ = nullptr;
    }
  | error ENDLINE_TOKEN {
      yyerrok;
      static_cast<void>($1);  // not its own slot
      bool stop = dlInvalidStatement(*$2);
      drop($2);
      $$ = nullptr;
      if (stop) {
        YYABORT;
      }
    }
  | INCLUDE_TOKEN stringExpr ENDLINE_TOKEN {
      trace("INCLUDE_TOKEN stringExpr ENDLINE_TOKEN --> statement");
      dlInclude(dlStringText(*$2));
      drop($1, $2, $3);
      $$ = nullptr;
    }
  ;

statementInnards
  : MIMIC_TOKEN identifier {
      trace("MIMIC identifier --> statementInnards");
      bool done = dlDeclareMimic(*$1, *$2);
      drop($1, $2);
      $$ = nullptr;
      if (done) {
        YYACCEPT;
      }
    }
  | lvalue ASSIGN_TOKEN rvalue {
      trace("lvalue ASSIGN rvalue --> statementInnards");
      bool assigned = dlAssign(*$1, *$3);
      drop($1, $2, $3);
      $$ = nullptr;
      if (!assigned) {
        YYERROR;
      }
    }
  | lvalue ASSIGN_TOKEN rvalueArray {
      trace("lvalue ASSIGN rvalueArray --> statementInnards");
      bool assigned = dlAssign(*$1, *$3);
      drop($1, $2, $3);
      $$ = nullptr;
      if (!assigned) {
        YYERROR;
      }
    }
  ;

lvalue
  : identifier {
      trace("identifier --> lvalue"); $$ = $1;
      dlPlainLvalue(*$1, *$1);
    }
  | LOCAL_TOKEN identifier   {
      trace("LOCAL_TOKEN identifier --> lvalue");
      dlLocalLvalue(*$2, *$1, *$2);
      drop($1);
      $$ = $2;
    }
  ;

rvalue
  : identifier      { trace("identifier --> rvalue"); $$ = $1; dlValueOf(*$1, *$1); }
  | aggregateDef    { trace("aggregateDef --> rvalue"); $$ = $1; }
  | stringExpr      { trace("stringExpr --> rvalue"); $$ = $1; dlStringAtom(*$1, *$1); }
  | mathExpr        { trace("mathExpr --> rvalue"); $$ = $1; dlNumberAtom(*$1); }
  | booleanExpr     { trace("booleanExpr --> rvalue"); $$ = $1; dlBooleanAtom(*$1, *$1); }
  | NULL_TOKEN      { trace("NULL_TOKEN --> rvalue"); $$ = $1; dlNullAtom(*$1); }
  ;

identifier
  : SUBOBJ_TOKEN IDENTIFIER_TOKEN {
      trace("SUBOBJ IDENTIFIER --> identifier"); $$ = $1;
      dlStartIdentifier(*$1, true, $2->symbol);
      drop($2);
    }
  | IDENTIFIER_TOKEN {
      trace("IDENTIFIER --> identifier"); $$ = $1;
      dlStartIdentifier(*$1, false, $1->symbol);
    }
  | identifier SUBOBJ_TOKEN IDENTIFIER_TOKEN {
      trace("identifier SUBOBJ IDENTIFIER --> identifier"); $$ = $1;
      dlAppendMember(*$1, *$1, $3->symbol);
      drop($2, $3);
    }
  | identifier OP_ARRAY_TOKEN mathExpr CL_ARRAY_TOKEN {
      trace("identifier OP_ARRAY mathExpr CL_ARRAY --> identifier"); $$ = $1;
      dlAppendIndex(*$1, *$1, *$3);
      drop($2, $3, $4);
    }
  | identifier OP_ARRAY_TOKEN CL_ARRAY_TOKEN {
      trace("identifier OP_ARRAY CL_ARRAY --> identifier"); $$ = $1;
      dlAppendMark(*$1, *$1);
      drop($2, $3);
    }
  | OP_PAREN_TOKEN identifier CL_PAREN_TOKEN {
      trace("OP_PAREN_TOKEN identifier CL_PAREN_TOKEN --> identifier");
      dlParenthesized(*$2, *$2);
      drop($1, $3);
      $$ = $2;
    }
  ;

mathExpr
  : FLOAT_TOKEN                         { trace("FLOAT --> mathExpr"); $$ = $1; }
  | integerNumber                       { trace("integerNumber --> mathExpr"); $$ = $1; }
  | OP_PAREN_TOKEN mathExpr CL_PAREN_TOKEN {
      trace("OP_PAREN mathExpr CL_PAREN --> mathExpr");
      drop($1, $3);
      $$ = $2;
    }
  | MINUS_TOKEN mathValue               {
      trace("MINUS mathValue --> mathExpr"); $$ = $1;
      dlNegate(*$1, *$2);
      drop($2);
    }
  | PLUS_TOKEN mathValue                {
      trace("PLUS mathValue --> mathExpr");
      dlUnaryPlus(*$2, *$1, *$2);
      drop($1);
      $$ = $2;
    }
  | mathValue PLUS_TOKEN mathValue {
      trace("mathValue PLUS mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_ADD, *$3);
      drop($2, $3);
    }
  | mathValue MINUS_TOKEN mathValue {
      trace("mathValue MINUS mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_SUBTRACT, *$3);
      drop($2, $3);
    }
  | mathValue MULTIPLY_TOKEN mathValue {
      trace("mathValue MULTIPLY mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_MULTIPLY, *$3);
      drop($2, $3);
    }
  | mathValue DIVIDE_TOKEN mathValue {
      trace("mathValue DIVIDE mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_DIVIDE, *$3);
      drop($2, $3);
    }
  | mathValue MOD_TOKEN mathValue {
      trace("mathValue MOD mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_REMAINDER, *$3);
      drop($2, $3);
    }
  | mathValue LEFT_SHIFT_TOKEN mathValue {
      trace("mathValue LEFT_SHIFT mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_SHIFT_LEFT, *$3);
      drop($2, $3);
    }
  | mathValue RIGHT_SHIFT_TOKEN mathValue {
      trace("mathValue RIGHT_SHIFT mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_SHIFT_RIGHT, *$3);
      drop($2, $3);
    }
  | mathValue AND_TOKEN mathValue {
      trace("mathValue AND mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_BIT_AND, *$3);
      drop($2, $3);
    }
  | mathValue OR_TOKEN mathValue {
      trace("mathValue OR mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_BIT_OR, *$3);
      drop($2, $3);
    }
  | mathValue XOR_TOKEN mathValue {
      trace("mathValue XOR mathValue --> mathExpr"); $$ = $1;
      dlCalculate(*$1, *$1, DL_BIT_XOR, *$3);
      drop($2, $3);
    }
  | COMPLEMENT_TOKEN mathValue            {
      trace("COMPLEMENT mathValue --> mathExpr"); $$ = $1;
      dlComplement(*$1, *$2);
      drop($2);
    }
  ;

booleanExpr
  : TRUE_TOKEN    { trace("TRUE --> booleanExpr"); $$ = $1; $1->boolean = true; }
  | FALSE_TOKEN   { trace("FALSE --> booleanExpr"); $$ = $1; $1->boolean = false; }
  | OP_PAREN_TOKEN booleanExpr CL_PAREN_TOKEN {
      trace("OP_PAREN booleanExpr CL_PAREN --> booleanExpr");
      drop($1, $3);
      $$ = $2;
    }
  | booleanValue L_AND_TOKEN booleanValue {
      trace("booleanValue L_AND booleanValue --> booleanExpr"); $$ = $1;
      $1->boolean = $1->boolean && $3->boolean;
      drop($2, $3);
    }
  | booleanValue L_OR_TOKEN booleanValue {
      trace("booleanValue L_OR booleanValue --> booleanExpr"); $$ = $1;
      $1->boolean = $1->boolean || $3->boolean;
      drop($2, $3);
    }
  | NOT_TOKEN booleanValue {
      trace("NOT booleanValue --> booleanExpr"); $$ = $1;
      $1->boolean = !$2->boolean;
      drop($2);
    }
  | mathExpr EQUAL_TOKEN mathExpr {
      trace("mathExpr EQUAL_TOKEN mathExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareNumbers(*$1, DL_EQUAL, *$3);
      drop($2, $3);
    }
  | mathExpr NOT_EQUAL_TOKEN mathExpr {
      trace("mathExpr NOT_EQUAL_TOKEN mathExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareNumbers(*$1, DL_NOT_EQUAL, *$3);
      drop($2, $3);
    }
  | mathExpr GREATER_TOKEN mathExpr {
      trace("mathExpr GREATER_TOKEN mathExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareNumbers(*$1, DL_GREATER, *$3);
      drop($2, $3);
    }
  | mathExpr LESS_TOKEN mathExpr {
      trace("mathExpr LESS_TOKEN mathExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareNumbers(*$1, DL_LESS, *$3);
      drop($2, $3);
    }
  | mathExpr GREATER_EQUAL_TOKEN mathExpr {
      trace("mathExpr GREATER_EQUAL_TOKEN mathExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareNumbers(*$1, DL_GREATER_EQUAL, *$3);
      drop($2, $3);
    }
  | mathExpr LESS_EQUAL_TOKEN mathExpr {
      trace("mathExpr LESS_EQUAL_TOKEN mathExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareNumbers(*$1, DL_LESS_EQUAL, *$3);
      drop($2, $3);
    }
  | stringExpr EQUAL_TOKEN stringExpr {
      trace("stringExpr EQUAL_TOKEN stringExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareStrings(*$1, DL_EQUAL, *$3);
      drop($2, $3);
    }
  | stringExpr NOT_EQUAL_TOKEN stringExpr {
      trace("stringExpr NOT_EQUAL_TOKEN stringExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareStrings(*$1, DL_NOT_EQUAL, *$3);
      drop($2, $3);
    }
  | stringExpr GREATER_TOKEN stringExpr {
      trace("stringExpr GREATER_TOKEN stringExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareStrings(*$1, DL_GREATER, *$3);
      drop($2, $3);
    }
  | stringExpr LESS_TOKEN stringExpr {
      trace("stringExpr LESS_TOKEN stringExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareStrings(*$1, DL_LESS, *$3);
      drop($2, $3);
    }
  | stringExpr GREATER_EQUAL_TOKEN stringExpr {
      trace("stringExpr GREATER_EQUAL_TOKEN stringExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareStrings(*$1, DL_GREATER_EQUAL, *$3);
      drop($2, $3);
    }
  | stringExpr LESS_EQUAL_TOKEN stringExpr {
      trace("stringExpr LESS_EQUAL_TOKEN stringExpr --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareStrings(*$1, DL_LESS_EQUAL, *$3);
      drop($2, $3);
    }
  | booleanValue EQUAL_TOKEN booleanValue {
      trace("booleanValue EQUAL_TOKEN booleanValue --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareBooleans(*$1, DL_EQUAL, *$3);
      drop($2, $3);
    }
  | booleanValue NOT_EQUAL_TOKEN booleanValue {
      trace("booleanValue NOT_EQUAL_TOKEN booleanValue --> booleanExpr"); $$ = $1;
      $1->boolean = dlCompareBooleans(*$1, DL_NOT_EQUAL, *$3);
      drop($2, $3);
    }
  | identifier EQUAL_TOKEN NULL_TOKEN {
      trace("identifier EQUAL NULL --> booleanExpr"); $$ = $1;
      bool null = dlNamesNull(*$1);
      $1->boolean = null;
      drop($2, $3);
    }
  | identifier NOT_EQUAL_TOKEN NULL_TOKEN {
      trace("identifier NOT_EQUAL NULL --> booleanExpr"); $$ = $1;
      bool null = dlNamesNull(*$1);
      $1->boolean = !null;
      drop($2, $3);
    }
  | NULL_TOKEN EQUAL_TOKEN identifier {
      trace("NULL EQUAL identifier --> booleanExpr"); $$ = $1;
      $1->boolean = dlNamesNull(*$3);
      drop($2, $3);
    }
  | NULL_TOKEN NOT_EQUAL_TOKEN identifier {
      trace("NULL NOT_EQUAL identifier --> booleanExpr"); $$ = $1;
      $1->boolean = !dlNamesNull(*$3);
      drop($2, $3);
    }
  ;

integerNumber
  : NUMBER_TOKEN   { trace("NUMBER --> integerNumber"); $$ = $1; }
  | HEXNUM_TOKEN   { trace("HEXNUM --> integerNumber"); $$ = $1; }
  ;

stringExpr
  : STRING_TOKEN   { trace("STRING --> stringExpr"); $$ = $1; dlPlainString(*$1); }
  | stringValue STRING_TOKEN {
      trace("stringValue STRING --> stringExpr"); $$ = $1;
      bool joined = dlConcatenate(*$1, *$1, *$2);
      drop($2);
      if (!joined) {
        drop($1);
        YYERROR;
      }
    }
  | OP_PAREN_TOKEN stringValue CL_PAREN_TOKEN {
      trace("OP_PAREN stringValue CL_PAREN --> stringExpr");
      drop($1, $3);
      $$ = $2;
    }
  ;

stringValue
  : stringExpr    { trace("stringExpr --> stringValue"); $$ = $1; }
  | identifier    { trace("identifier --> stringValue"); $$ = $1; dlStringOf(*$1, *$1); }
  ;

mathValue
  : mathExpr      { trace("mathExpr --> mathValue"); $$ = $1; }
  | identifier    { trace("identifier --> mathValue"); $$ = $1; dlNumberOf(*$1, *$1); }
  ;

booleanValue
  : booleanExpr   { trace("booleanExpr --> booleanValue"); $$ = $1; }
  | identifier    { trace("identifier --> booleanValue"); $$ = $1; dlBooleanOf(*$1, *$1); }
  ;

rvalueArray
  : OP_ARRAY_TOKEN rvalueArrayInnards CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayInnards CL_ARRAY_TOKEN");
      dlFinishArray(*$2, *$1, *$2);
      drop($1, $3);
      $$ = $2;
    }
  | OP_ARRAY_TOKEN rvalueArrayInnards COMMA_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayInnards COMMA_TOKEN CL_ARRAY_TOKEN");
      dlFinishArray(*$2, *$1, *$2);
      drop($1, $3, $4);
      $$ = $2;
    }
  | OP_ARRAY_TOKEN rvalueArrayEl CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayEl CL_ARRAY_TOKEN"); $$ = $1;
      dlStartArray(*$1);
      dlAppendElement(*$1, *$2);
      drop($2, $3);
    }
  | OP_ARRAY_TOKEN rvalueArrayEl COMMA_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayEl COMMA_TOKEN CL_ARRAY_TOKEN"); $$ = $1;
      dlStartArray(*$1);
      dlAppendElement(*$1, *$2);
      drop($2, $3, $4);
    }
  | OP_ARRAY_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN CL_ARRAY_TOKEN"); $$ = $1;
      dlStartArray(*$1);
      drop($2);
    }
  ;

rvalueArrayInnards
  : rvalueArrayInnards COMMA_TOKEN rvalueArrayEl {
      trace("rvalueArrayInnards --> rvalueArrayInnards COMMA_TOKEN rvalue"); $$ = $1;
      dlAppendElement(*$1, *$3);
      drop($2, $3);
    }
  | rvalueArrayEl COMMA_TOKEN rvalueArrayEl {
      trace("rvalueArrayInnards --> rvalue COMMA_TOKEN rvalue");
      // The array is made in the comma's slot: the first element is still to be added.
      *$2 = *$1;
      dlStartArray(*$2);
      dlAppendElement(*$2, *$1);
      dlAppendElement(*$2, *$3);
      drop($1, $3);
      $$ = $2;
    }
  ;

rvalueArrayEl
  : rvalue        { trace("rvalueArrayEl --> rvalue"); $$ = $1; }
  | rvalueArray   { trace("rvalueArrayEl --> rvalueArray"); $$ = $1; }
  ;

aggregateDef
  : OP_SUBOBJ_TOKEN openScope wholeDl CL_SUBOBJ_TOKEN {
      trace("OP_SUBOBJ wholeDl CL_SUBOBJ --> aggregateDef"); $$ = $1;
      dlFinishAggregate(*$1, *$2);
      drop($2, $3, $4);
    }
  ;

openScope
  : %empty   {
      $$ = values.take();
      dlOpenScope(*$$);
    }
  ;

%%
