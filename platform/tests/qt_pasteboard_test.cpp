// The pasteboard on the desktop clipboard (offscreen platform).
#include "platform/qt_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <map>

#include <gtest/gtest.h>

namespace {
using quillo::Pasteboard;

TEST(MemoryPasteboard, KeepsEachTypeUntilItIsCleared) {
  quillo::MemoryPasteboard board;
  EXPECT_TRUE(board.setData("text", Pasteboard::kStringType));
  EXPECT_EQ(board.dataForType(Pasteboard::kStringType), "text");
  EXPECT_EQ(board.dataForType("public.file-url"), std::nullopt);
  EXPECT_TRUE(board.setData(std::nullopt, "public.file-url"));
  EXPECT_EQ(board.dataForType(Pasteboard::kStringType), "text") << "clearing another type";
  EXPECT_TRUE(board.setData(std::nullopt, Pasteboard::kStringType));
  EXPECT_TRUE(board.types().empty());
}

// QtPasteboard reads whatever is on the system clipboard, not only what it set itself, so mime
// data put there straight through Qt shows up in types() and dataForType().
TEST(QtPasteboard, TextAndLocalFilesAreTypedAndTextCanBeSetAndCleared) {
  quillo::QtPasteboard board;
  // Starts from an empty clipboard so that contents left by an earlier test cannot show up as
  // types.
  board.clearContents();
  EXPECT_TRUE(board.types().empty());

  EXPECT_TRUE(board.setData("候选 words", Pasteboard::kStringType));
  EXPECT_EQ(board.types(), std::vector<std::string>{std::string(Pasteboard::kStringType)});
  EXPECT_EQ(board.dataForType(Pasteboard::kStringType), "候选 words");

  // QClipboard::setMimeData takes ownership of the QMimeData, so this plain new is handed over
  // rather than deleted here.
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile("/tmp/a b.txt")});
  QGuiApplication::clipboard()->setMimeData(files);
  EXPECT_EQ(board.types(), std::vector<std::string>{std::string(Pasteboard::kFileURLType)});
  EXPECT_EQ(board.dataForType(Pasteboard::kFileURLType), "file:///tmp/a%20b.txt\r\n");
  // A file list on its own carries no plain-text type, so the string type reads as absent.
  EXPECT_EQ(board.dataForType(Pasteboard::kStringType), std::nullopt);

  auto* web = new QMimeData;
  web->setUrls({QUrl("https://example.org/")});
  QGuiApplication::clipboard()->setMimeData(web);
  // Without a local file the URL list is not offered as the file URL type, and the raw
  // "text/uri-list" type is listed instead.
  EXPECT_EQ(board.types(), std::vector<std::string>{"text/uri-list"}) << "no local file";

  board.clearContents();
  // Clearing the string type on an already empty clipboard still reports success and leaves no
  // types.
  EXPECT_TRUE(board.setData(std::nullopt, Pasteboard::kStringType));
  EXPECT_TRUE(board.types().empty());
  EXPECT_TRUE(board.setData("alone", Pasteboard::kStringType));
  EXPECT_TRUE(board.setData(std::nullopt, Pasteboard::kStringType));
  EXPECT_TRUE(board.types().empty()) << "its last type taken away";
}

// Taken type by type and put back after a clear, an image, a file list and
// rich text come back as they were, beside the text.
TEST(QtPasteboard, EveryFormatSurvivesBeingPutBack) {
  // The length is passed explicitly so that the bytes after the embedded zeros are kept.
  const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto* held = new QMimeData;
  held->setData("image/png", png);
  held->setUrls({QUrl::fromLocalFile("/home/u/a.txt"), QUrl::fromLocalFile("/home/u/b c.png")});
  held->setHtml("<b>你好</b>");
  held->setText("你好");
  QGuiApplication::clipboard()->setMimeData(held);

  quillo::QtPasteboard board;
  std::map<std::string, std::string> before;
  // Snapshots every listed type with its bytes. A type whose data is missing is stored as an empty
  // string.
  for (const auto& type : board.types()) before[type] = board.dataForType(type).value_or("");
  board.clearContents();
  // Each setData must add to what is already held rather than replace it, or only the last type
  // put back would survive.
  for (const auto& [type, data] : before) EXPECT_TRUE(board.setData(data, type)) << type;

  const QMimeData* now = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->data("image/png"), png);
  EXPECT_EQ(now->urls(), (QList<QUrl>{QUrl::fromLocalFile("/home/u/a.txt"), QUrl::fromLocalFile("/home/u/b c.png")}));
  EXPECT_EQ(now->html(), "<b>你好</b>");
  EXPECT_EQ(now->text(), "你好");
  std::map<std::string, std::string> after;
  for (const auto& type : board.types()) after[type] = board.dataForType(type).value_or("");
  // The same type names with the same bytes must come back, so dataForType and setData undo each
  // other for every listed type.
  EXPECT_EQ(after, before);
}

// An image set as one is also Qt's own "application/x-qt-image", which holds
// no bytes of its own and is not a type to take or put back.
TEST(QtPasteboard, QtsOwnFormatsAreNoTypes) {
  auto* image = new QMimeData;
  image->setImageData(QImage(2, 2, QImage::Format_RGB32));
  image->setText("alt");
  QGuiApplication::clipboard()->setMimeData(image);
  quillo::QtPasteboard board;
  // Qt's internal "application/x-qt-" formats must be filtered out of types().
  for (const auto& type : board.types())
    EXPECT_FALSE(type.starts_with("application/x-qt-")) << type;
  // Text can still be set while the clipboard holds an image.
  EXPECT_TRUE(board.setData("new", Pasteboard::kStringType));
  EXPECT_EQ(board.dataForType(Pasteboard::kStringType), "new");
}

TEST(QtPasteboard, GeneralIsReplaceableAndFallsBackToMemory) {
  auto board = std::make_shared<quillo::QtPasteboard>();
  Pasteboard::setGeneral(board);
  EXPECT_EQ(Pasteboard::general(), board);
  Pasteboard::setGeneral(nullptr);
  // Setting a null general pasteboard makes general() fall back to a MemoryPasteboard rather than
  // return null.
  EXPECT_NE(std::dynamic_pointer_cast<quillo::MemoryPasteboard>(Pasteboard::general()), nullptr);
}

}  // namespace
