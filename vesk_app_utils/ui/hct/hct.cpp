#include "vesk_app_utils/ui/hct/hct.h"

#include "vesk_app_utils/ui/hct/cam16.h"
#include "vesk_app_utils/ui/hct/hct_solver.h"

namespace vesk::hct {

Hct::Hct(Argb argb) : argb_(argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    hue_ = cam.hue();
    chroma_ = cam.chroma();
    tone_ = lstarFromArgb(argb);
}

Hct Hct::fromArgb(Argb argb) { return Hct(argb); }

Hct Hct::from(double hue, double chroma, double tone) { return Hct(HctSolver::solveToArgb(hue, chroma, tone)); }

} // namespace vesk::hct
