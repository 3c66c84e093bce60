#include "pbx/cdr/leg_record.h"

void write_leg_cdr(int, int)
{
}
