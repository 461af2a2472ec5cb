#pragma once
// The options dialog: a page tree, eleven pages of controls and the Site Manager list. It copies
// values between its controls and TOptionsForm; every decision is in app/tasks/options_form.h.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/tasks/options_form.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TSiteWin;

class TQKPropertiesWin : public QDialog {
  Q_OBJECT
 public:
  explicit TQKPropertiesWin(QWidget* parent = nullptr);
  ~TQKPropertiesWin() override;

  int32_t OpenMode = 0;    // 1 or 3: Site Manager page, 4: Podcast page
  uint8_t OpenSiteWin = 0;  // 1: the site dialog opens in add mode once this dialog shows
  int32_t OldMaxDownTaskQuan = 0;

  // What OK asks of the main window; the page in front for the module check.
  void SetOkActions(TOptionsOkActions actions) { actions_ = std::move(actions); }
  std::function<int32_t()> CurrentViewPage;
  // Opens the site dialog (modal by default); tests put in their own.
  std::function<void(bool editMode, int32_t siteIndex)> OpenSiteDialog;
  // Colour and font choosers (modal dialogs by default).
  std::function<bool(uint32_t& colour)> ChooseColour;
  std::function<bool(std::string& name, int32_t& size)> ChooseFont;

  void FormShow();
  void ButtOKClick();
  void OptionTreeChange(int node);
  // The Site Manager page's list after the site dialog saved an entry.
  void SiteSaved(int32_t position, bool added);
  void ButtSiteDeleteClick();
  void ButtSiteEditClick();
  TSiteWin* SiteWin();
  const TOptionsForm& Form() const { return form_; }
  int CurrentPage() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  struct Binding {
    std::function<void()> load;   // form -> control
    std::function<void()> store;  // control -> form
  };
  struct PageKit;
  QWidget* BuildPage(int index);
  void BuildGeneralPanel(PageKit& k);
  void BuildConnectionPanel(PageKit& k);
  void BuildProtocolPanel(PageKit& k);
  void BuildIntegrationPanel(PageKit& k);
  void BuildDisplayPanel(PageKit& k);
  void BuildProxyPanel(PageKit& k);
  void BuildStreamMediaPanel(PageKit& k);
  void BuildDefaultPanel(PageKit& k);
  void BuildSitePanel(PageKit& k);
  void BuildPodcastPanel(PageKit& k);
  void BuildSavetoPanel(PageKit& k);
  void ToControls();
  void FromControls();
  void ApplyEnabling();
  void FillSiteList();
  void FillProtocolList(QListWidget* list, const TProtocolOrderList& data);
  void ReadProtocolList(QListWidget* list, TProtocolOrderList& data);
  void ApplyFontDefault(int32_t charset, const std::string& name, int32_t size);

  TOptionsForm form_;
  TOptionsOkActions actions_;
  std::vector<Binding> bindings_;
  QTreeWidget* tree_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* font_label_ = nullptr;
  QTreeWidget* site_list_ = nullptr;
  QListWidget* wm_list_ = nullptr;
  QListWidget* rm_list_ = nullptr;
  QComboBox* category_box_ = nullptr;
  QPushButton* ok_ = nullptr;
  std::unique_ptr<TSiteWin> site_win_;
};
