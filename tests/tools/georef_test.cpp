// catfield.georef: written and read back unchanged, JSON written elsewhere, the files it refuses.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "common/georef.hpp"
#include "core/run_error.hpp"
#include "test_support.hpp"

namespace catfield::testing {
namespace {

using tools::GeoClass;
using tools::Georeference;

// Written and read back, every field is the same to the last bit: reals carry 17 digits,
// and text keeps its quotes, backslashes, control characters and non-ASCII letters.
TEST(Georeference, WrittenAndReadBackUnchanged) {
  // The text has to survive a JSON string both ways, so each field below holds something that a
  // plain number or string writer would change.
  Georeference georef;
  // Quotes, a line break, a backslash and a tab stand in one string, each of which JSON can only
  // carry as an escape.
  georef.crsWkt = "PROJCRS[\"WGS 84 / UTM zone 33N\",ID[\"EPSG\",32633]]\n\\ tab\there";
  georef.originX = 500000.1 + 0.2;
  georef.originY = -4650000.000000001;
  // 1/3 has no finite decimal form, so the written digits must be enough to find the same double
  // again; the comparisons below are exact, with no tolerance.
  georef.cellWidth = 1.0 / 3.0;
  georef.cellHeight = 2.5e-7;
  georef.columns = 100000;
  georef.rows = 7;
  // The codes cover a negative one, 0 and 2147483647, the largest accepted. Two classes share
  // category 2, one name is a control character and one is empty.
  georef.classes = {{11, 1, "open water"}, {-3, 2, "sol \"brun\" – forêt"}, {2147483647, 2, "\x01"}, {0, 3, ""}};
  georef.sourceFile = "data/landcover.tif";
  const Georeference back = tools::parseGeoreference(tools::formatGeoreference(georef), "catfield.georef");
  EXPECT_EQ(back.crsWkt, georef.crsWkt);
  EXPECT_EQ(back.originX, georef.originX);
  EXPECT_EQ(back.originY, georef.originY);
  EXPECT_EQ(back.cellWidth, georef.cellWidth);
  EXPECT_EQ(back.cellHeight, georef.cellHeight);
  EXPECT_EQ(back.columns, georef.columns);
  EXPECT_EQ(back.rows, georef.rows);
  EXPECT_EQ(back.sourceFile, georef.sourceFile);
  ASSERT_EQ(back.classes.size(), georef.classes.size());
  for (std::size_t i = 0; i < georef.classes.size(); ++i) {
    EXPECT_EQ(back.classes[i].code, georef.classes[i].code);
    EXPECT_EQ(back.classes[i].category, georef.classes[i].category);
    EXPECT_EQ(back.classes[i].name, georef.classes[i].name);
  }
  // Four classes but three categories: the count follows the category numbers, not the length of
  // the list.
  EXPECT_EQ(tools::categoryCountOf(back), 3);
  // The names of the classes merged into category 2 are joined with " / " in list order. Category
  // 4 lies beyond the three listed and gets a generic name instead of an error.
  EXPECT_EQ(tools::categoryName(back, 2), "sol \"brun\" – forêt / \x01");
  EXPECT_EQ(tools::categoryName(back, 4), "category 4");
}

// A class's colour is written only where it has one, so a georeference without colours
// keeps its bytes; written, it reads back, and a colour that is not #rrggbb is refused.
TEST(Georeference, ClassColoursAreWrittenOnlyWhereGivenAndChecked) {
  // The fields left at their defaults must pass the parser's checks too, a positive cell width and
  // height among them, because the formatted text is parsed again further down.
  Georeference georef;
  georef.columns = 2;
  georef.rows = 1;
  georef.classes = {{11, 1, "water"}, {41, 2, "forest"}};
  const std::string plain = tools::formatGeoreference(georef);
  EXPECT_EQ(plain.find("colour"), std::string::npos);
  georef.classes[1].colour = "#33a02c";
  const std::string coloured = tools::formatGeoreference(georef);
  // The whole entry is compared, so the order of the keys and the blanks between them are fixed as
  // well as the colour.
  EXPECT_NE(coloured.find("{ \"code\": 41, \"category\": 2, \"name\": \"forest\", \"colour\": \"#33a02c\" }"),
            std::string::npos)
      << coloured;
  const Georeference back = tools::parseGeoreference(coloured, "g");
  // A class without the key reads back with an empty colour, which is also what tells the writer
  // to leave the key out.
  EXPECT_EQ(back.classes[0].colour, "");
  EXPECT_EQ(back.classes[1].colour, "#33a02c");
  EXPECT_EQ(tools::categoryColourText(back, 2), "#33a02c");
  EXPECT_EQ(tools::categoryColourText(back, 1), "");

  struct Case {
    const char* colour;
    const char* message;
  };
  // Each colour is a piece of JSON with its own quotes, so 3355443 arrives as a number. A null
  // message marks the accepted case: capital digits are read as lower case. In the last case the
  // parser first decodes the escape to byte 07, then the report spells that byte and the two of
  // the letter as \x07\xc3\xa9.
  for (const Case& c :
       std::vector<Case>{{"\"#33A02C\"", nullptr},
                         {"\"#33a02\"", "must be a string #rrggbb, not \"#33a02\""},
                         {"\"33a02c0\"", "must be a string #rrggbb"},
                         {"\"#33a0zz\"", "must be a string #rrggbb"},
                         {"3355443", "must be a string #rrggbb"},
                         // A report stays one line of plain text: other bytes as \xNN.
                         {"\"#33\\u0007\u00e9\"", "must be a string #rrggbb, not \"#33\\x07\\xc3\\xa9\""}}) {
    std::string text = coloured;
    // 9 is the length of "#33a02c" with its two quotes. Only the class with code 41 has a colour,
    // so the first match is the right place.
    text.replace(text.find("\"#33a02c\""), 9, c.colour);
    if (c.message == nullptr) {
      EXPECT_EQ(tools::parseGeoreference(text, "g").classes[1].colour, "#33a02c") << c.colour;
      continue;
    }
    try {
      tools::parseGeoreference(text, "run/catfield.georef");
      ADD_FAILURE() << c.colour << " was accepted";
    } catch (const RunError& error) {
      // The report has to lead the user to the file and to the class, hence the path and the code
      // are looked for besides the reason.
      EXPECT_NE(std::string(error.what()).find("run/catfield.georef"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("code 41"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Written by hand or by another program: any spacing, integers for reals, escapes.
TEST(Georeference, ReadsJsonWrittenElsewhere) {
  // The keys come in another order than the writer's, and the unknown key "extra" with nested
  // values must be skipped.
  const Georeference georef = tools::parseGeoreference(
      R"({"classes":[{"name":"w\u00e4ter \ud83c\udf0a","category":1,"code":11}],"rows":2,"columns":3,)"
      R"("cellHeight":30,"cellWidth":3e1,"originY":4650000,"originX":5.0E5,"crs":"","version":1,)"
      R"("format":"catfield.georef","extra":[null,true,false,{"x":[]}]})",
      "g");
  EXPECT_EQ(georef.originX, 500000.0);
  EXPECT_EQ(georef.cellWidth, 30.0);
  EXPECT_EQ(georef.cellHeight, 30.0);
  EXPECT_EQ(georef.columns, 3);
  ASSERT_EQ(georef.classes.size(), 1u);
  // The escape 00e4 becomes the two bytes c3 a4. The pair d83c, df0a is one character outside the
  // 16-bit range and becomes the four bytes f0 9f 8c 8a, not two characters of three bytes.
  EXPECT_EQ(georef.classes[0].name, "w\xc3\xa4ter \xf0\x9f\x8c\x8a");
}

// A text to refuse and a part of the message it must give. The text is a whole file, the tail of
// an object or just the class list, depending on the table it stands in.
struct BadGeoreference {
  const char* text;
  const char* message;
};

TEST(Georeference, RefusesWhatItCannotUse) {
  // A correct beginning for the later tables, so that the fault of the case is the only one the
  // parser can meet; the text added to it must close the object.
  const std::string head = R"({"format": "catfield.georef", "version": 1, "crs": "", "originX": 0, "originY": 0, )";
  const std::string grid = R"("cellWidth": 1, "cellHeight": 1, "columns": 2, "rows": 2, )";
  // These fail in the JSON itself or in the first fields. With the closing quote of the format
  // missing, the string runs to the quote before version, so that word stands where a '}' is
  // expected.
  const BadGeoreference cases[] = {
      {"", "the text ends before a value"},
      {"{\"format\": \"catfield.georef\"", "expected '}'"},
      {"{\"format\": \"catfield.georef\"} x", "text after the end"},
      {"{\"format\": \"catfield.georef, \"version\": 1}", "expected '}'"},
      {"{\"format\": \"other\"}", "no \"format\": \"catfield.georef\""},
      {"[1, 2]", "no \"format\""},
      {"{\"format\": \"catfield.georef\", \"version\": 2}", "version"},
      {"{\"format\": \"catfield.georef\", \"version\": 1}", "\"crs\" is missing"},
      {R"({"format": "catfield.georef", "version": 1, "crs": 5})", "\"crs\" is missing or of the wrong type"},
      {R"({"format": "catfield.georef", "version": 1, "crs": "\q"})", "unknown escape"},
      {R"({"format": "catfield.georef", "version": 1, "crs": "\ud800"})", "surrogate"},
      {R"({"format": "catfield.georef", "version": 1, "crs": "", "originX": 1.})", "no digit after its decimal point"},
      {R"({"format": "catfield.georef", "version": 1, "crs": "", "originX": -})", "expected a value"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "nested too deeply"},
  };
  for (const BadGeoreference& c : cases) {
    try {
      tools::parseGeoreference(c.text, "catfield.georef");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RunError& error) {
      // The file name and the message are separate members of the error; what() in the colour test
      // holds both.
      EXPECT_EQ(error.file, "catfield.georef");
      EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << "\n -> " << error.message;
    }
  }
  const BadGeoreference fieldCases[] = {
      {R"("cellWidth": 0, "cellHeight": 1, "columns": 2, "rows": 2, "classes": []})", "cell width and height positive"},
      {R"("cellWidth": 1, "cellHeight": 1, "columns": 0, "rows": 2, "classes": []})",
       "\"columns\" must be a whole number in 1.."},
      {R"("cellWidth": 1, "cellHeight": 1, "columns": 2.5, "rows": 2, "classes": []})",
       "\"columns\" must be a whole number"},
      {R"("cellWidth": 1, "cellHeight": 1, "columns": 2, "rows": 2})", "\"classes\" is missing"},
  };
  for (const BadGeoreference& c : fieldCases) {
    // The inner handler checks the message and throws again, because the macro must still see the
    // exception. Without the macro, a text that is accepted would pass unnoticed.
    EXPECT_THROW(
        {
          try {
            tools::parseGeoreference(head + c.text, "g");
          } catch (const RunError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << "\n -> " << error.message;
            throw;
          }
        },
        RunError);
  }
  // Categories 1 and 3 leave out 2, and 2147483648 is one more than the largest code that the
  // round trip above keeps.
  const BadGeoreference classCases[] = {
      {R"([{"code": 1, "category": 1}, {"code": 1, "category": 2}])", "the code 1 is listed twice"},
      {R"([{"code": 1, "category": 1}, {"code": 2, "category": 3}])", "1..N without a gap"},
      {R"([{"code": 1, "category": 0}])", "\"category\" must be a whole number in 1.."},
      {R"([{"code": 2147483648, "category": 1}])", "\"code\" must be a whole number"},
      {R"([7])", "each class must be an object"},
  };
  for (const BadGeoreference& c : classCases) {
    EXPECT_THROW(
        {
          try {
            // These cases are only the array, so the object is closed here; the field cases above
            // bring their own brace.
            tools::parseGeoreference(head + grid + "\"classes\": " + c.text + "}", "g");
          } catch (const RunError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << "\n -> " << error.message;
            throw;
          }
        },
        RunError);
  }
}

TEST(Georeference, AbsentFileIsNoGeoreferenceButABrokenOneIsAnError) {
  const ScratchFolder folder;
  // No file is an ordinary state and gives an empty optional, whereas a file that cannot be parsed
  // throws, so a damaged georeference is not taken for a run without one.
  EXPECT_FALSE(tools::readGeoreferenceIfPresent(folder.path().string()).has_value());
  folder.write("catfield.georef", "{");
  EXPECT_THROW(tools::readGeoreferenceIfPresent(folder.path().string()), RunError);
  Georeference georef;
  georef.columns = 4;
  georef.rows = 3;
  georef.classes = {{5, 1, "a"}};
  folder.write("catfield.georef", tools::formatGeoreference(georef));
  const auto read = tools::readGeoreferenceIfPresent(folder.path().string());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->columns, 4);
  EXPECT_EQ(read->classes[0].code, 5);
}

}  // namespace
}  // namespace catfield::testing
