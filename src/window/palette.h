// Colours, fonts and sizes of the window. The modes live with the jobs
// (operations/tasks.h).
#pragma once

namespace sheafly {

inline constexpr const char* C_BG = "#0d1117";
inline constexpr const char* C_SURFACE = "#161b22";
inline constexpr const char* C_SURFACE_ALT = "#1c2333";
inline constexpr const char* C_BORDER = "#30363d";
inline constexpr const char* C_BORDER_HI = "#58a6ff";
inline constexpr const char* C_ACCENT = "#1f6feb";
inline constexpr const char* C_ACCENT_HI = "#388bfd";
inline constexpr const char* C_RED = "#f85149";
inline constexpr const char* C_GREEN = "#3fb950";
inline constexpr const char* C_ORANGE = "#d29922";
inline constexpr const char* C_TEXT = "#e6edf3";
inline constexpr const char* C_TEXT_DIM = "#8b949e";
inline constexpr const char* C_TEXT_MUTED = "#484f58";

// The Run button's own colours.
inline constexpr const char* C_RUN = "#d32f2f";
inline constexpr const char* C_RUN_HOVER = "#b71c1c";
inline constexpr const char* C_RUN_TEXT = "#ffffff";

inline constexpr const char* FONT_FAMILY = "Segoe UI";
inline constexpr const char* FONT_ROUND = "BIZ UDPGothic";
// Named Tk fonts, created by the window.
inline constexpr const char* FONT_TITLE = "SheaflyTitle";  // Segoe UI 22 bold
inline constexpr const char* FONT_SMALL = "SheaflySmall";  // Segoe UI 10
inline constexpr const char* FONT_DESC = "SheaflyDesc";    // Segoe UI 15
// Fontconfig prefers a monochrome font for some emoji; icons name this one.
inline constexpr const char* FONT_EMOJI = "Noto Color Emoji";

inline constexpr int WIN_W = 600;
inline constexpr int WIN_H = 560;

}  // namespace sheafly
