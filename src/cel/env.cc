/*
 * Gathers the standard functions and the application's own names into one set of declarations.
 * Compile parses with the stored options, then checks the tree against that set; Parse alone never
 * consults it.
 */
#include "cel/env.h"

namespace zolva::cel {

Env::Env(const TypeProvider* provider) {
  decls_.provider = provider;
  for (const auto& [name, decl] : StandardFunctions()) decls_.functions.emplace(name, decl);
}

// Declaring the same name again replaces the earlier type.
void Env::DeclareVariable(std::string name, Type type) { decls_.variables[std::move(name)] = std::move(type); }

void Env::DeclareIntConstant(std::string name, int64_t value) {
  ConstantDecl c;
  c.type = Type::Of(TypeKind::kInt);
  c.value.kind = Constant::Kind::kInt;
  c.value.int_value = value;
  decls_.constants[std::move(name)] = std::move(c);
}

Status Env::DeclareFunction(const std::string& name, Overload overload) {
  // Ids must be unique across all functions, not just within this one. The scan comes first, so a
  // refusal adds no empty function entry.
  for (const auto& [fn, decl] : decls_.functions) {
    for (const Overload& o : decl.overloads) {
      if (o.id == overload.id) return Errorf("overload {} is already declared for {}", o.id, fn);
    }
  }
  auto& decl = decls_.functions[name];
  decl.name = name;
  decl.overloads.push_back(std::move(overload));
  return OkStatus();
}

Result<ParsedExpr> Env::Parse(std::string text) const { return cel::Parse(std::move(text), parse_options_); }

Result<CheckedExpr> Env::Compile(std::string text) const {
  ZOLVA_ASSIGN_OR_RETURN(ParsedExpr parsed, Parse(std::move(text)));
  return Check(std::move(parsed), decls_);
}

}  // namespace zolva::cel
