#pragma once
// The capture's adapter pickers without widgets: the network adapter list the start opens, the
// adapter list with its start check box, and the list of IP addresses. Each window implements
// its narrow view and forwards its events to these functions. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct TAdapterRow {
  std::string Description, IpAddress, Name;
};

// The rows of the adapter list, one per adapter in order.
std::vector<TAdapterRow> AdapterRows();

// "Network Adapter List" (columns "Description", "IP Address", "Name"; button "Select ...").
class NetworkCardListView {
 public:
  virtual ~NetworkCardListView() = default;
  virtual void SetRows(const std::vector<TAdapterRow>& rows) = 0;
  virtual void SelectRow(int32_t index) = 0;  // 0-based; the only selected row
  virtual std::vector<int32_t> SelectedRows() const = 0;
  virtual void EnableSelectButton(bool enabled) = 0;
  virtual void Close() = 0;
};
// On show: the button off, a row per adapter, the last row whose description is AdapterName
// selected (the button then on).
void NetworkCardListShow(NetworkCardListView& v);
// The button is on while exactly one row is selected.
void NetworkCardListSelectionChanged(NetworkCardListView& v);
// With one row selected: AdapterNo := its index + 1, AdapterName := its description; closes.
void NetworkCardListSelectClick(NetworkCardListView& v);

// "Adapter List" (button "Select the network adapter and startup Sniffer ", check box
// "Display when ... run"). Nothing fills its list.
class AdapterListView {
 public:
  virtual ~AdapterListView() = default;
  virtual std::vector<int32_t> SelectedRows() const = 0;
  virtual std::string RowCaption(int32_t index) const = 0;
  virtual bool AskToStartChecked() const = 0;
  virtual void EnableSelectButton(bool enabled) = 0;
  virtual void Close() = 0;
};
void AdapterListSelectionChanged(AdapterListView& v);
// With a selected row: AdapterNo, AdapterName (its caption) and AsktoStartSniffer are taken and
// written to "qk.ini" [Sniffer] when that file exists. Closes with or without a selection.
void AdapterListSelectClick(AdapterListView& v);
// Closing stores AsktoStartSniffer and both keys the same way.
void AdapterListClosed(AdapterListView& v);

// "IP" (column "IP Address"; button "Start"): the texts of IpListText split at each "|".
std::vector<std::string> IpListRows(const std::string& ipListText);
class IpListView {
 public:
  virtual ~IpListView() = default;
  // The selected row's text; false when none is selected.
  virtual bool SelectedText(std::string& text) const = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void Close() = 0;
};
// With a selected row: AdapterNo := FindAdapterNumber of its trimmed text, closes; without one,
// "Please select the IP which you want to monitor".
void IpListStartClick(IpListView& v);
