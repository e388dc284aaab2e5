#pragma once

// Shows files full screen one at a time, as the platform's preview controller: its data source
// gives the number of items and each item (a title and a file path); images are shown fitted,
// text files as text, anything else by its title only. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "ui/ViewController.h"

namespace ui {

class ImageView;
class Label;
class PreviewController;

struct PreviewItem {
    std::optional<std::string> title;
    std::optional<std::string> path;  // a local file; none while it is not there yet
};

class PreviewControllerDataSource {
public:
    virtual ~PreviewControllerDataSource() = default;
    virtual long numberOfPreviewItemsInPreviewController(PreviewController& controller) = 0;
    virtual std::optional<PreviewItem> previewControllerPreviewItemAtIndex(
        PreviewController& controller, long index) = 0;
};

class PreviewController : public ViewController {
public:
    PreviewController() = default;

    std::weak_ptr<PreviewControllerDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<PreviewControllerDataSource> d) { dataSource_ = std::move(d); }
    long currentPreviewItemIndex() const { return current_; }
    void setCurrentPreviewItemIndex(long index);
    // Asks the data source again and shows the current item.
    void reloadData();
    // The item shown now, as the data source gave it.
    const std::optional<PreviewItem>& currentPreviewItem() const { return item_; }

    void viewDidLoad() override;

private:
    void show();

    std::weak_ptr<PreviewControllerDataSource> dataSource_;
    long current_ = 0;
    std::optional<PreviewItem> item_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Label> label_;
};

}  // namespace ui
