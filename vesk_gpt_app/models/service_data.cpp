#include "vesk_gpt_app/models/service_data.h"
