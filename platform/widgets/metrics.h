#pragma once
// The sizes of the app's look, as named steps: screens and controls pick a
// step instead of writing a number, so one change here re-spaces every screen.
// The stylesheet reads the same values.

namespace vesk::metrics {

// Spacing on a 4 px grid, for margins, gaps between controls and padding.
inline constexpr int spaceXs = 4;
inline constexpr int spaceS = 8;
inline constexpr int spaceM = 12;
inline constexpr int spaceL = 16;
inline constexpr int spaceXl = 24;
inline constexpr int spaceXxl = 32;

// Controls.
inline constexpr int buttonHeight = 40;     // every button of the stylesheet
inline constexpr int mainButtonHeight = 50; // the main action of a form
inline constexpr int navItemHeight = 48;    // a side-menu entry
inline constexpr int fieldHeight = 56;      // the box of an outlined text field
inline constexpr int titleBarHeight = 56;   // a page's title bar

// Corner radii.
inline constexpr int radiusXs = 4;      // text fields
inline constexpr int radiusS = 8;       // banners, focus rings
inline constexpr int radiusM = 12;      // cards
inline constexpr int radiusL = 16;      // large containers
inline constexpr int dialogRadius = 28; // dialogs

// Widths.
inline constexpr int formMaxWidth = 400;    // a form and its texts
inline constexpr int messageMaxWidth = 480; // a whole-page message and its action
inline constexpr int contentMaxWidth = 800; // the chat's column: messages and the prompt, centred
inline constexpr int dialogMinWidth = 280;
inline constexpr int dialogMaxWidth = 560;

// Icons and progress indicators.
inline constexpr int iconS = 18;
inline constexpr int iconM = 24; // the usual icon; a button's spinner
inline constexpr int iconL = 40; // a page's spinner
inline constexpr int iconXl = 48; // the picture of an error view

} // namespace vesk::metrics
