// JobModel.h - the job model of NolLumo, without window code (library nol_app_model).
//
// What it holds: the time base and its converters (TimeBase.h), job items, templates and the
// default item (JobItem.h), source clips and what the model needs of a source list
// (SourceClip.h), the pulldown phase list (Cadence.h), the parameter vocabulary (ParamFields.h),
// parameter texts (ParamText.h), template records in the registry and the template store
// (TemplateStore.h), and encode list files (EncodeList.h).
//
// What it may call: the shared contract (include/) and the platform layer (registry, text, COM
// types). It never includes Qt, the encoder server's internals or the importers; the module
// NolLumo builds its C API, the source list and the dialogs on it.
#pragma once

#include "Cadence.h"
#include "EncodeList.h"
#include "JobItem.h"
#include "ParamFields.h"
#include "ParamText.h"
#include "SourceClip.h"
#include "TemplateStore.h"
#include "TimeBase.h"
