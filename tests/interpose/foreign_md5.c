/*
 * A library of the host process that happens to export functions with the
 * names the engine exports too (an MD5 of its own, a tree map of its own).
 * Each one aborts: when the engine's own calls bind here instead of to its
 * own definitions, the test process dies.
 */
#include <stdio.h>
#include <stdlib.h>

#define FOREIGN(name)                                                        \
    void name(void *context)                                                 \
    {                                                                        \
        (void)context;                                                       \
        fprintf(stderr, "foreign " #name " called: the engine's call was interposed\n"); \
        abort();                                                             \
    }

FOREIGN(md5_init)
FOREIGN(md5_update)
FOREIGN(md5_final)
FOREIGN(TreeMapNew)
FOREIGN(setPCDATAValue)
