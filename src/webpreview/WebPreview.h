#pragma once
// Installs the web engine behind the reference preview's web page view. Call prepare() before
// the QApplication exists (shared GL contexts; the engine's sandbox off only when running as
// root, where it cannot start) and install() once after.

namespace WebPreview {
void prepare();
void install();
} // namespace WebPreview
