/*
 * Checks the text layout helpers: the size suggested for text wrapped to a width, the count of
 * glyphs that fit on the first line, and the emoji test. The glyph test swaps the application-wide
 * font and then restores it, because GetGlyphCount takes no font argument and measures with that
 * font.
 */
#include "text_layout.h"

#include <QFont>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(TextLayoutTest, EmptyTextOrZeroWidthGivesZeroSize) {
  QFont font;
  font.setPixelSize(14);
  // An empty string and a zero width both give a zero size, whatever the font.
  EXPECT_EQ(quillo::suggestedSizeWithAttributedString("", font, 100), QSizeF(0, 0));
  EXPECT_EQ(quillo::suggestedSizeWithAttributedString("abc", font, 0), QSizeF(0, 0));
}

TEST(TextLayoutTest, NarrowerWidthWrapsIntoMoreLines) {
  QFont font;
  font.setPixelSize(14);
  const QString text = "one two three four five six seven eight nine ten";
  const auto wide = quillo::suggestedSizeWithAttributedString(text, font, 1000);
  const auto narrow = quillo::suggestedSizeWithAttributedString(text, font, 80);
  // Only the order of the heights is checked, not exact pixels, so the test does not depend on how
  // a font is drawn.
  EXPECT_GT(narrow.height(), wide.height());
  EXPECT_LE(narrow.width(), 80);
  // A word longer than the width breaks anywhere.
  EXPECT_LE(quillo::suggestedSizeWithAttributedString(QString(40, 'w'), font, 80).width(), 80);
}

TEST(TextLayoutTest, GlyphCountOfPlainText) {
  EXPECT_EQ(quillo::GetGlyphCount(""), 0);
  EXPECT_EQ(quillo::GetGlyphCount("abc"), 3);
  // The first line is 100 wide: ten full-width characters of 10 pixels.
  const QFont saved = QGuiApplication::font();
  QFont font("Noto Sans CJK SC");
  font.setPixelSize(10);
  QGuiApplication::setFont(font);
  // Thirty characters of 10 pixels each would need 300 pixels, but only the first 10 fit in 100,
  // so the count is 10, not 30.
  EXPECT_EQ(quillo::GetGlyphCount(QString(30, QChar(0x4E2D))), 10);
  QGuiApplication::setFont(saved);
}

TEST(TextLayoutTest, EmojiValidation) {
  EXPECT_FALSE(quillo::isValidateEmoji(""));
  EXPECT_FALSE(quillo::isValidateEmoji("a"));
  EXPECT_FALSE(quillo::isValidateEmoji("abc")) << "three glyphs";
  EXPECT_TRUE(quillo::isValidateEmoji(QString::fromUtf8("\xF0\x9F\x98\x80")));  // U+1F600
}

}  // namespace
