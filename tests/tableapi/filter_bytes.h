// Filter expressions and the serialised envelope each yields, byte for
// byte: one per leaf kind, the composites around them, and empty arguments
// that leave their fields unset. What the table servers receive.
#pragma once

#include <string>

namespace tyrn::fs {

// Bytes as lower-case hex digits, as the fixtures write them.
inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

struct BytesCase {
  const char* expression;
  const char* hex;  // the serialised FilterMsg
};

inline constexpr BytesCase kFilterBytes[] = {
    {"ColumnCountGetFilter(5)", "0a08313836633338633312020805"},
    {"ColumnPaginationFilter(abc, 5)", "0a083832383566353536120408001005"},
    {"ColumnPrefixFilter('pre')", "0a08396338316338346512050a03707265"},
    {"ColumnRangeFilter('a', true, 'c', FALSE)", "0a083161616433366631120a0a016110011a01632000"},
    {"DependentColumnFilter('cf', 'q', true, <=, 'binary:v')",
     "0a083133323731373166121e0a130801120f0a08303566333938363512030a0176120263661a01712001"},
    {"FamilyFilter(=, 'substring:fam')",
     "0a08383065333266616112170a15080212110a08306639363065393912050a0366616d"},
    {"FirstKeyOnlyFilter(a, b)", "0a0866313438326536311200"},
    {"FirstKeyValueMatchingQualifiersFilter('q1', '', q2)",
     "0a083237613762623532120a0a0271310a000a027132"},
    {"FuzzyRowFilter('abc', '101')", "0a086435636430663336120c0a0a0a036162631203010001"},
    {"InclusiveStopFilter('stop')", "0a08653733646264623812060a0473746f70"},
    {"KeyOnlyFilter(True)", "0a08626532623734313512020801"},
    {"MultipleColumnPrefixFilter(b, a, ab)", "0a083437303562383765120a0a01610a0261620a0162"},
    {"PageFilter(10)", "0a0833366166666531351204080a1000"},
    {"PrefixFilter('row')", "0a08653536306563353812050a03726f77"},
    {"QualifierFilter(>=, 'binaryprefix:q')",
     "0a08653536633832353412150a130804120f0a08646630383731353712030a0171"},
    {"RandomRowFilter(0.25)", "0a08363939313865303112050d0000803e"},
    {"RowFilter(=, 'binary:abc')",
     "0a08343639646264303412170a15080212110a08303566333938363512050a03616263"},
    {"SingleColumnValueFilter('cf', 'q', !=, 'regexstring:v.*', true, false)",
     "0a08336438336437336412220a15080312110a08653264376261343012050a03762e2a120263661a01712001280"
     "0"},
    {"SingleColumnValueExcludeFilter('cf', 'q', <, 'binary:v')",
     "0a083866336436363864121e0a1c0a130800120f0a08303566333938363512030a0176120263661a0171"},
    {"TimestampsFilter(5, 300)", "0a08663937393938613312050a0305ac02"},
    {"ValueFilter(>, 'binary:v')",
     "0a08616330656361646212150a130805120f0a08303566333938363512030a0176"},
    {"WHILE PrefixFilter('p')", "0a08613936656265356112110a0f0a08653536306563353812030a0170"},
    {"SKIP PrefixFilter('p') OR PrefixFilter('q')",
     "0a08613432656266363412320802121d0a08663364663864303512110a0f0a08653536306563353812030a01701"
     "20f0a08653536306563353812030a0171"},
    // Empty arguments leave their fields unset.
    {"RowFilter('', '')",
     "0a0834363964626430341202"
     "0a00"},
    {"ColumnRangeFilter('', xyz, 'c', TRUE)",
     "0a0831616164333666311205"
     "1a01632001"},
    {"DependentColumnFilter('cf', 'q')",
     "0a0831333237313731661209"
     "0a00120263661a0171"},
    {"MultipleColumnPrefixFilter(ab, a)",
     "0a0834373035623837651207"
     "0a0261620a0161"},
    {"KeyOnlyFilter()", "0a0862653262373431351200"},
    {"TimestampsFilter()", "0a0866393739393861331200"},
    {"PageFilter('')",
     "0a0833366166666531351202"
     "1000"},
};

}  // namespace tyrn::fs
