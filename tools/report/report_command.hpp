// The report command: report.html and its images beside a run's outputs, each written whole, the page last.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace catfield::tools {

struct ReportOptions {
  std::string folder = ".";
  bool force = false;
  // The page's file name in the folder; its images go in the folder of that name without
  // its extension (report.html: report/), which the page names them by.
  std::string page = "report.html";
};

// Writes report.html (options.page) and its images in report/ beside the outputs of a run. Each image
// and the page are written whole (temporary file, then rename), the page last, so a
// page never points at an image that is not yet complete. Throws RunError.
void runReport(const ReportOptions& options);

}  // namespace catfield::tools
