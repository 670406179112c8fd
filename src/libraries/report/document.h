// The JSON and YAML reports share their documents: an ordered tree built
// once from the records and written by either encoder.
#pragma once

#include <string>
#include <vector>

#include "libraries/verify/coverage.h"
#include "libraries/verify/records.h"

namespace zolva::formatter {

struct Node {
  enum class Kind { Object, Array, String, Number, Bool };
  Kind kind = Kind::Object;
  std::string text;
  double number = 0;
  bool boolean = false;
  std::vector<const char*> keys;  // of an object, beside its values (literals)
  std::vector<Node> values;       // members of an object, items of an array

  static Node Object() { return Node{}; }
  static Node Array();
  static Node String(std::string s);
  static Node Number(double n);
  static Node Bool(bool b);
  Node& Put(const char* key, Node value);
  Node& Push(Node value);
};

// Which encoder the document is for: YAML writes the nested records with
// their lower-case keys and every field.
enum class Dialect { JSON, YAML };

Node SingleDocument(const std::string& name, const analyzer::Result& r, bool detailed, Dialect d);
Node MultipleDocument(const analyzer::NamedResults& results, bool verbose, bool detailed, Dialect d);

std::string EncodeJSON(const Node& doc);
std::string EncodeYAML(const Node& doc);
// A JSON string as Go's encoder writes it: HTML-safe, invalid UTF-8 as U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace zolva::formatter
