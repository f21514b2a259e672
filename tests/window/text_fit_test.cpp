// Line breaking and shortening, measured with a stand-in font in which every
// visible character is 10 pixels wide (the window's own fonts are checked in
// layout_test.cpp).
#include "tk/text_fit.h"

#include <gtest/gtest.h>

namespace sheafly {
namespace {

using Lines = std::vector<std::string>;

// 10 pixels per character; marks that join the one before take no room.
int measure(const std::string& text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::string ch = text.substr(i, len);
    if (ch != "\uFE0F" && ch != "\u3099") width += 10;
    i += len;
  }
  return width;
}

TEST(TextFit, BreaksLinesAtSensiblePlaces) {
  struct Case {
    const char* what;
    std::string text;
    int chars_per_line;
    Lines lines;
  } cases[] = {
      {"spaces at a break are dropped", "abc  def ghi", 8, {"abc  def", "ghi"}},
      {"never inside brackets", "name.pdf (12 KB)", 12, {"name.pdf", "(12 KB)"}},
      {"full-width brackets too", "完了しました  （ダウンロードフォルダに保存）", 16,
       {"完了しました", "（ダウンロードフォルダに保存）"}},
      {"the split message keeps its page count whole", "✅  分割完了 → a/  (2415 ページ)", 18,
       {"✅  分割完了 → a/", "(2415 ページ)"}},
      {"between Japanese characters", "あいうえおかきくけこ", 4, {"あいうえ", "おかきく", "けこ"}},
      {"not before closing punctuation", "あいうえ。かき", 4, {"あいう", "え。かき"}},
      {"not after an opening bracket", "あい「うえ」", 4, {"あい", "「うえ」"}},
      {"the text's own line breaks", "one\ntwo three", 20, {"one", "two three"}},
      {"an empty line stays", "a\n\nb", 20, {"a", "", "b"}},
      {"a word wider than a line", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"...starts on the current line", "ab cdefghij", 5, {"ab cd", "efghi", "j"}},
      {"brackets wider than a line give way", "x (aa bb cc dd)", 7, {"x (aa", "bb cc", "dd)"}},
      {"a paragraph's indent stays", "   📄  name", 20, {"   📄  name"}},
      {"emoji with a variation selector stay whole", "✂️✂️✂️", 2, {"✂️✂️", "✂️"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(break_lines(c.text, c.chars_per_line * 10, measure), c.lines) << c.what;
  }
}

TEST(TextFit, KeepsSentencesWholeWhenTheyFit) {
  std::string text = "複数の PDF を 1 つにまとめます。2 つ以上のファイルを追加してください。";
  EXPECT_EQ(break_sentences(text, 30 * 10, measure),
            (Lines{"複数の PDF を 1 つにまとめます。", "2 つ以上のファイルを追加してください。"}));
  EXPECT_EQ(break_sentences(text, 60 * 10, measure), Lines{text});
  // A sentence longer than a line is broken as any text is.
  EXPECT_EQ(break_sentences("あいうえお。か", 4 * 10, measure),
            (Lines{"あいうえ", "お。か"}));
}

TEST(TextFit, FitsIntoAFewLines) {
  FittedText fits = fit_lines("one two", 40, 2, measure);
  EXPECT_EQ(fits.text, "one\ntwo");
  EXPECT_FALSE(fits.shortened);

  FittedText cut = fit_lines("first\nsecond line\nthird\nfourth", 80, 2, measure);
  EXPECT_EQ(cut.text, "first\nsecond…");
  EXPECT_TRUE(cut.shortened);

  FittedText full_line = fit_lines("abcdefgh\nijklmnop\nq", 80, 2, measure);
  EXPECT_EQ(full_line.text, "abcdefgh\nijklmno…");  // the "…" itself fits in

  // A runaway message is measured only as far as it shows.
  int measured = 0;
  Measure counting = [&](const std::string& s) {
    ++measured;
    return measure(s);
  };
  std::string huge = std::string(100000, 'x') + " " + std::string(100000, 'y');
  EXPECT_EQ(fit_lines(huge, 80, 2, counting).text, "xxxxxxxx\nxxxxxxx…");
  EXPECT_LT(measured, 100);
}

TEST(TextFit, ShortensInTheMiddle) {
  EXPECT_EQ(shorten_middle("short.pdf", 100, measure), "short.pdf");
  EXPECT_EQ(shorten_middle("abcdefghijklmnop.pdf", 100, measure), "abcde….pdf");
  EXPECT_EQ(measure(shorten_middle(std::string(200, 'x') + ".pdf", 300, measure)), 300);
  // A mark stays with its character: が is か and a combining mark here.
  EXPECT_EQ(shorten_middle("か\u3099か\u3099か\u3099か\u3099か\u3099", 30, measure),
            "か\u3099…か\u3099");
  // Nothing fits: the ellipsis alone.
  EXPECT_EQ(shorten_middle("abc", 5, measure), "…");
}

}  // namespace
}  // namespace sheafly
