// Index names of the VnMessageUI module's published tables, for binding
// modules that fetch them with Shiboken::Module::getTypes() and
// Shiboken::Module::getTypeConverters() after importing "VnMessageUI".
#pragma once

enum : int {
    SBK_VNMESSAGEUI_IDX = 0,
    SBK_VnMessageUI_IDX_COUNT = 1
};

enum : int {
    SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX = 0,       // QList<QAction*>
    SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX = 1,         // QList<QVariant>
    SBK_VNMESSAGEUI_QLIST_QSTRING_IDX = 2,          // QList<QString>
    SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX = 3,  // QMap<QString,QVariant>
    SBK_VnMessageUI_CONVERTERS_IDX_COUNT = 4
};
