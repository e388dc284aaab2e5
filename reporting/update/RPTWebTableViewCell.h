#pragma once

// A table cell that shows an HTML fragment (the allow-listed subset of ui::HTMLView) and
// reports the size its content needs as webViewSize once the page is laid out, posting
// "webViewSize" on changes(). Measuring comes after the current turn of the main loop, as a
// page load would. Shared; main thread only.

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "ui/Color.h"
#include "ui/HTMLView.h"
#include "ui/TableView.h"

inline constexpr const char* kRPTWebViewSizeKey = "webViewSize";

class RPTWebTableViewCell : public ui::TableViewCell {
public:
    RPTWebTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
    ~RPTWebTableViewCell() override;

    const std::string& webViewContent() const { return webViewContent_; }
    // Keeps the fragment, also as the cell's accessibility label.
    void setWebViewContent(std::string content);
    std::optional<ui::Color> cellBackgroundColor() const { return cellBackgroundColor_; }
    void setCellBackgroundColor(std::optional<ui::Color> color) { cellBackgroundColor_ = color; }
    ui::Size webViewSize() const { return webViewSize_; }
    const std::shared_ptr<ui::HTMLView>& webView() const { return webView_; }

    // Lays the fragment out in the cell's width (making the view hidden on first use); the
    // size is reported after this turn of the main loop.
    void addWebView();
    void showWebView();
    void removeWebView();
    // The page's own load only: links and navigations of the content are never followed.
    static bool shouldStartLoadWithNavigationType(int navigationType) {
        return navigationType == 5;
    }

    pf::NotificationCenter& changes() { return changes_; }

    void setFrame(const ui::Rect& frame) override;
    void prepareForReuse() override;

private:
    void webViewDidFinishLoad(std::uint64_t load);

    std::shared_ptr<ui::HTMLView> webView_;
    std::string webViewContent_;
    std::optional<ui::Color> cellBackgroundColor_ = ui::Color::clearColor();
    ui::Size webViewSize_;
    std::uint64_t load_ = 0;  // the latest load; an older one finishing does nothing
    pf::NotificationCenter changes_;
};
