#pragma once
// The shell's three pages, by the index the side menu gives them:
// 0 the chat, 1 billing, 2 the prompt guide.

#include <QString>

#include <optional>

class QWidget;

namespace vesk {

inline constexpr int kDesktopPageCount = 3;
inline constexpr int kBillingPageIndex = 1;

// What the pages are made with, read when they are built.
struct DesktopPageContext {
    std::optional<QString> userId; // the signed-in person; the chat page's service key
    QString baseUrl;               // the back-end's origin
};

// A new page for index (0 to kDesktopPageCount - 1) under parent.
QWidget *makeDesktopPage(int index, const DesktopPageContext &ctx, QWidget *parent);

} // namespace vesk
