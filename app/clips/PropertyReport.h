// PropertyReport.h - the "Property" dialog (129) as a model: a read-only report of one job item,
// what its sources are (one block per clip) and what will be encoded (the item's parameters
// after the encode preparation, which the application hands in and which runs on the item
// itself, as an encode would).
#pragma once

#include <functional>
#include <string>

#include "JobItem.h"
#include "platform/ui/dialog.h"

namespace clips {

inline constexpr int kSourceInfo = 1522;
inline constexpr int kDestinationInfo = 1523;
inline constexpr int kDestinationLabel = 1525;

// The reports, lines ended by CR LF.
std::u16string SourceReport(const JobItem& item);
std::u16string DestinationReport(const JobItem& item);

class Cprop final : public nolui::DialogModel {
  public:
    using Prepare = std::function<void(JobItem& item)>;
    Cprop(JobItem& item, Prepare prepare);

  protected:
    void OnInit() override;

  private:
    JobItem& item_;
    Prepare prepare_;
};

}  // namespace clips
