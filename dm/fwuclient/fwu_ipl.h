/*
 * Firmware-update client bridge fwu_ipl (placeholder until written).
 */
#pragma once
