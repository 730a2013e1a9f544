/*
 * Download descriptor parser (placeholder until written).
 */
#pragma once
